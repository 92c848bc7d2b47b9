#include "app/open_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A handler that writes the number of its arguments and each argument on a
// line of its own, then renames the record into place.
struct RecordingHandler {
  test::TempDir dir{"ozo-open-url"};
  fs::path program = dir.path() / "handler";
  fs::path record = dir.path() / "argv.txt";

  RecordingHandler() {
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << record.string()
                           << ".tmp\"\nmv \"" << record.string() << ".tmp\" \"" << record.string() << "\"\n";
    ::chmod(program.c_str(), 0755);
  }

  std::optional<std::string> wait_record() {
    for (int i = 0; i < 400; ++i) {
      if (fs::exists(record)) {
        std::ifstream in(record);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

TEST(OpenUrl, WebAddressesAndExistingAbsolutePathsReachTheHandlerAsOneArgument) {
  test::TempDir tmp;
  const fs::path odd = tmp.path() / "Мои игры & логи; $(touch x) `y`";
  fs::create_directories(odd);
  const std::string cases[] = {
      "https://pay.example/confirm?order=17&amount=100&sig=a|b<c>^%20\"q\"",
      "HTTP://Example.COM/",
      odd.string(),
  };
  for (const auto& text : cases) {
    RecordingHandler h;
    ASSERT_TRUE(open_with(h.program.string(), text)) << text;
    auto record = h.wait_record();
    ASSERT_TRUE(record) << text;
    EXPECT_EQ(*record, "1\n" + text + "\n");
  }
  EXPECT_FALSE(fs::exists(odd / "x"));
}

TEST(OpenUrl, RefusesEverythingElseWithoutStartingTheHandler) {
  test::TempDir tmp;
  const std::string cases[] = {
      "",
      "-e",
      "--help",
      "--version",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://example.com/",
      "http://",
      "http:///etc/passwd",
      "httpx://example.com",
      "relative/folder",
      "./x",
      "https://example.com/\nhttp://evil",
      (tmp.path() / "does-not-exist").string(),
      "/\t",
  };
  for (const auto& text : cases) {
    RecordingHandler h;
    EXPECT_FALSE(open_with(h.program.string(), text)) << text;
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(h.record)) << text;
  }
}

TEST(OpenUrl, AMissingHandlerIsAnError) {
  auto r = open_with("/nonexistent/ozo-handler", "https://example.com/");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text().empty());
}

}  // namespace
}  // namespace ozo
