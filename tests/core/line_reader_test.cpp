#include "core/line_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

// One pass after each write; `truncate` starts the file over first.
struct Step {
  std::string write;
  bool truncate = false;
};

std::vector<std::string> run(const std::filesystem::path& file, const std::vector<Step>& steps, bool flush_at_end,
                             int stop_after = -1) {
  std::vector<std::string> got;
  LogLineReader reader;
  for (const auto& s : steps) {
    std::ofstream(file, std::ios::binary | (s.truncate ? std::ios::trunc : std::ios::app)) << s.write;
    auto f = File::open(file);
    EXPECT_TRUE(f.has_value());
    if (!f) continue;
    reader.pass(*f, [&](std::string_view line) {
      got.emplace_back(line);
      return stop_after < 0 || static_cast<int>(got.size()) % stop_after != 0;
    });
  }
  if (flush_at_end) reader.flush([&](std::string_view line) {
    got.emplace_back(line);
    return true;
  });
  return got;
}

TEST(LogLineReader, TableOfCases) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool flush;
    std::vector<std::string> lines;
    int stop_after = -1;
  } cases[] = {
      {"plain lines", {{"a\nb\n"}}, false, {"a", "b"}},
      {"line ends are dropped", {{"a\r\nb\r\r\n\n"}}, false, {"a", "b", ""}},
      {"a line completes in a later pass", {{"abc"}, {"def\ng"}, {"h\n"}}, false, {"abcdef", "gh"}},
      {"an unfinished last line waits", {{"a\nb"}}, false, {"a"}},
      {"the flush hands it out", {{"a\nb\r"}}, true, {"a", "b"}},
      {"a shorter file starts over", {{"one\ntwo\n"}, {"x\n", true}}, false, {"one", "two", "x"}},
      {"nothing new, nothing handed out", {{"a\n"}, {""}, {""}}, false, {"a"}},
      {"stopping early loses nothing", {{"1\n2\n3\n"}, {""}, {""}}, false, {"1", "2", "3"}, 1},
      {"bytes pass as they are", {{std::string("\xff\x00z\n", 4)}}, false, {std::string("\xff\x00z", 3)}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    EXPECT_EQ(run(dir.path() / "log", c.steps, c.flush, c.stop_after), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace ozo
