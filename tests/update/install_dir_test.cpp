/*
 * Covers how the updater finds its install folder and what it reads and writes there. The folder
 * comes from OZO_BIN_DIR or, without it, from the path of the running program; below it are one
 * folder per version, staged.txt and quarantine.txt. The file tests work in a temporary folder of
 * their own and look at the disk after each write, including writes that must fail. Expectations
 * about links, permission bits and the program suffix follow the platform.
 */
#include "update/install_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/words.h"
#include "support/release_fixtures.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

using EnvVar = test::ScopedEnv;

TEST(InstallBinDir, IsTheParentOfTheCoreFolder) {
  // Takes the override out of play, so that the results come from the program path alone.
  EnvVar env("OZO_BIN_DIR", std::nullopt);
  struct Case {
    const char* exe;
    std::optional<std::string> want;
    const char* error;
  } cases[] = {
      {"/root/bin/core-0.1.36/launcher-core", "/root/bin", ""},
      {"bin/core-0.1.36/launcher-core", "bin", ""},
      {"/core/launcher-core", "/", ""},
      {"/launcher-core", std::nullopt, "core dir has no parent: /"},
      {"launcher-core", std::nullopt, "core dir has no parent: "},
      {"", std::nullopt, "exe has no parent: "},
      {"/", std::nullopt, "exe has no parent: /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    auto r = install_bin_dir(c.exe);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->string(), *c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(InstallBinDir, EnvironmentOverrideWins) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  const fs::path exe = "/opt/ozo/bin/core-0.1.36/launcher-core";
  {
    // An existing folder comes back in canonical form, with ".." resolved here and the link
    // resolved below. Each block has its own EnvVar, whose lifetime ends before the next value is
    // set.
    EnvVar env("OZO_BIN_DIR", (dir / "real" / ".." / "real").string());
    EXPECT_EQ(*install_bin_dir(exe), fs::canonical(dir / "real"));
  }
  if (test::kSymbolicLinks) {
    fs::create_directory_symlink(dir / "real", dir / "link");
    EnvVar env("OZO_BIN_DIR", (dir / "link").string());
    EXPECT_EQ(*install_bin_dir(exe), fs::canonical(dir / "real"));
  }
  {
    // A folder that does not exist cannot be made canonical, so the value is returned as given.
    EnvVar env("OZO_BIN_DIR", (dir / "missing").string());
    EXPECT_EQ(*install_bin_dir(exe), dir / "missing");
  }
  {
    // An empty value counts as unset and falls back to the program path.
    EnvVar env("OZO_BIN_DIR", "");
    EXPECT_EQ(*install_bin_dir(exe), fs::path("/opt/ozo/bin"));
  }
  {
    EnvVar env("OZO_BIN_DIR", (dir / "real").string());
    EXPECT_EQ(*install_bin_dir("launcher-core"), fs::canonical(dir / "real"));  // never rejected
  }
}

TEST(InstallDir, CoreExePathAndCurrentExe) {
  EXPECT_EQ(core_exe_path("/b", "0.1.37"), fs::path("/b/core-0.1.37/launcher-core" + std::string(kExeSuffix)));
  auto exe = current_exe_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(fs::exists(*exe));
}

TEST(InstallDir, ReadsTrimmedTextOrNothing) {
  test::TempDir dir;
  write_bytes(dir / "staged.txt", " \t0.1.37\r\n");
  // A lone 0xE9 byte is not valid UTF-8, so this file must read as nothing and not as damaged
  // text.
  write_bytes(dir / "latin1.txt", "0.1.\xE9");
  write_bytes(dir / "blank.txt", " \r\n");
  fs::create_directory(dir / "folder.txt");
  EXPECT_EQ(read_trimmed_file(dir.path(), "staged.txt"), "0.1.37");
  // A blank file gives an empty string, which is distinct from the nullopt of an unreadable one.
  EXPECT_EQ(read_trimmed_file(dir.path(), "blank.txt"), "");
  EXPECT_EQ(read_trimmed_file(dir.path(), "latin1.txt"), std::nullopt);
  EXPECT_EQ(read_trimmed_file(dir.path(), "missing.txt"), std::nullopt);
  EXPECT_EQ(read_trimmed_file(dir.path(), "folder.txt"), std::nullopt);

  EXPECT_TRUE(staged_matches("0.1.37", "0.1.37\r\n"));
  EXPECT_FALSE(staged_matches("0.1.37", "0.1.370"));
  // Only the file's text is trimmed; the version passed first has to match as it is.
  EXPECT_FALSE(staged_matches(" 0.1.37", "0.1.37"));
}

TEST(InstallDir, QuarantineListsExactVersions) {
  test::TempDir dir;
  EXPECT_FALSE(is_quarantined(dir.path(), "0.1.37"));  // no file
  // Mixes line endings, padding and an empty line. The entries must still match whole: 0.1.39 is
  // not listed by 0.1.39-rc, nor 0.1.3 by 0.1.37.
  write_bytes(dir / "quarantine.txt", "0.1.37\r\n  0.1.38  \n\n0.1.39-rc\r\n");
  struct Case {
    const char* version;
    bool want;
  } cases[] = {{"0.1.37", true}, {"0.1.38", true}, {"0.1.39-rc", true}, {"0.1.39", false}, {"0.1.3", false}};
  for (const auto& c : cases) EXPECT_EQ(is_quarantined(dir.path(), c.version), c.want) << c.version;
}

TEST(InstallDir, WriteStagedReplacesInOneStep) {
  test::TempDir dir;
  fs::path bin = dir / "nested" / "bin";
  ASSERT_TRUE(write_staged(bin, "0.1.37").has_value());
  EXPECT_EQ(read_bytes(bin / "staged.txt"), "0.1.37");
  ASSERT_TRUE(write_staged(bin, "0.1.38").has_value());
  EXPECT_EQ(read_bytes(bin / "staged.txt"), "0.1.38");
  // One entry means that staged.txt is alone and no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);

  // The version later becomes part of a folder name, so path separators, line breaks and empty
  // text are refused. The check after the loop shows that a refusal leaves the previous staged.txt
  // as it was.
  for (const char* bad : {"../../x", "0.1.37\n", ""}) EXPECT_FALSE(write_staged(bin, bad).has_value()) << bad;
  EXPECT_EQ(read_bytes(bin / "staged.txt"), "0.1.38");

  // A plain file stands where a folder is needed, so creating it fails whatever rights the test
  // runs with.
  write_bytes(dir / "file", "x");
  auto r = write_staged(dir / "file" / "bin", "0.1.37");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("create " + (dir / "file" / "bin").string() + ": ")) << r.error().text();
}

TEST(InstallDir, WriteCoreExeLeavesAnExecutableBuild) {
  test::TempDir dir;
  fs::path target = core_exe_path(dir / "bin", "0.1.37");
  ASSERT_TRUE(write_core_exe(target, "first").has_value());
  EXPECT_EQ(read_bytes(target), "first");
  auto st = file_status(target);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->owner_writable());
  // The mask drops the file type bits; 0755 lets everyone run the file and only the owner change
  // it.
  if (test::kPermissionBits) EXPECT_EQ(st->mode & 0777, 0755u);

  // Leftovers of an interrupted write go; the old build is replaced.
  const std::string exe = target.filename().string();
  // Both forms of temporary name must be removed by the next write, while a neighbour that is not
  // a temporary of this program stays.
  write_bytes(target.parent_path() / (exe + ".tmp"), "stale");
  write_bytes(target.parent_path() / (exe + ".tmp-AbC123"), "stale");
  write_bytes(target.parent_path() / "launcher-core.sha256", "keep");
  ASSERT_TRUE(write_core_exe(target, "second").has_value());
  EXPECT_EQ(read_bytes(target), "second");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{exe, "launcher-core.sha256"}));

  write_bytes(dir / "file", "x");
  auto r = write_core_exe(dir / "file" / "core-1" / "launcher-core", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("create ")) << r.error().text();
}

}  // namespace
}  // namespace ozo
