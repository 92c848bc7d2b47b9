#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// Names reach files, the wire, logs and the screen as UTF-8 text and come
// back from there; the file system must see the same names either way.
TEST(PathText, Utf8NamesRoundTripThroughTheFileSystem) {
  test::TempDir dir("ozo-path-text");
  const std::set<std::string> names{"plain.txt", "Папка игрока", "сохранение 😀.dat", "Ünïcödé ✓ 🧪🧪"};
  for (const auto& name : names) {
    const fs::path p = dir.path() / path_from_utf8(name);
    EXPECT_EQ(path_utf8(p.filename()), name);
    ASSERT_TRUE(write_file_atomic(p, name)) << name;
  }
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = path_utf8(entry.path().filename());
    listed.insert(name);
    auto text = read_file(entry.path());
    ASSERT_TRUE(text) << name;
    EXPECT_EQ(*text, name);
  }
  EXPECT_EQ(listed, names);
}

TEST(PathText, NestedTextBecomesComponentsAndBack) {
  test::TempDir dir("ozo-path-text");
  const std::string rel = "Миры/мир 😀/region";
  const fs::path p = dir.path() / path_from_utf8(rel);
  fs::create_directories(p);
  ASSERT_TRUE(write_file_atomic(p / "r.0.0.mca", "x"));

  const std::u8string back = p.lexically_relative(dir.path()).generic_u8string();
  EXPECT_EQ(std::string(back.begin(), back.end()), rel);
  std::vector<std::string> parts;
  for (const auto& part : path_from_utf8(rel)) parts.push_back(path_utf8(part));
  EXPECT_EQ(parts, (std::vector<std::string>{"Миры", "мир 😀", "region"}));
  // The folder found on the disk under the text's name is the one written.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / path_from_utf8("Миры") / path_from_utf8("мир 😀") / "region" / "r.0.0.mca"));
}

}  // namespace
}  // namespace ozo
