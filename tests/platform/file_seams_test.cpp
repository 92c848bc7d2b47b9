#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/file_checks.h"
#include "support/scoped_env.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

TEST(FreeSpace, IsWhatTheVolumeReportsAndFailsForAMissingFolder) {
  test::TempDir dir("ozo-free-space");
  auto free = free_space(dir.path());
  ASSERT_TRUE(free) << errno_text(free.error());
  const auto space = fs::space(dir.path());
  EXPECT_GT(*free, 0u);
  EXPECT_LE(*free, space.capacity);

  auto missing = free_space(dir.path() / "нет такой папки");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(FileTimes, LastWriteTimeIsSetThroughTheOpenFile) {
  test::TempDir dir("ozo-file-times");
  const fs::path p = dir.path() / path_from_utf8("файл 😀.bin");
  auto f = File::open(p, FileOptions::create_new());
  ASSERT_TRUE(f);
  ASSERT_EQ(f->write_all("data"), 0);
  // Whole 100 ns ticks: the finest step every system keeps.
  constexpr std::int64_t kWhen = 1'600'000'000'123'456'700;
  ASSERT_EQ(f->set_mtime(kWhen), 0);
  // Read-only afterwards: the time set before stays.
  ASSERT_EQ(f->set_mode(0444), 0);
  ASSERT_EQ(f->close(), 0);
  auto st = file_status(p);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mtime_ns, kWhen);
  EXPECT_FALSE(st->owner_writable());
  EXPECT_EQ(remove_file(p), 0);
}

// A tree goes whole, read-only files and all; a link goes, never its target;
// a file still open inside ends the removal (Windows keeps its name listed
// until it is closed) instead of listing the folder for ever.
TEST(RemoveRecursive, RemovesTheTreeButNoLinkTargetAndEndsWhileAFileIsOpen) {
  test::TempDir dir("ozo-remove");
  const fs::path root = dir.path() / path_from_utf8("папка 😀");
  const auto put = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(write_file_atomic(p, "x"));
  };
  put(root / "a" / "b" / "c.txt");
  put(root / "ro.txt");
  ASSERT_EQ(set_file_mode(root / "ro.txt", 0444), 0);
  fs::create_directories(root / "empty");
  put(dir.path() / "outside" / "keep.txt");
  if (test::kSymbolicLinks) fs::create_directory_symlink(dir.path() / "outside", root / "link");
  EXPECT_EQ(remove_recursive(root), 0);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(dir.path() / "outside" / "keep.txt"));
  EXPECT_EQ(remove_recursive(root), 0) << "nothing there is nothing left";

  put(root / "open" / "log.txt");
  auto held = File::open(root / "open" / "log.txt", FileOptions::append_to());
  ASSERT_TRUE(held);
  (void)remove_recursive(root);  // returns, whatever the system makes of it
  ASSERT_EQ(held->close(), 0);
  EXPECT_EQ(remove_recursive(root), 0);
  EXPECT_FALSE(fs::exists(root));
}

// The read-only attribute belongs to the file: removing one of its names,
// or renaming another file over it, leaves the others read-only (a pool
// entry and the pack files of every instance linked to it).
TEST(ReadOnlyLinks, RemovingOrReplacingOneNameKeepsTheOthersReadOnly) {
  enum class Op { Remove, Replace };
  for (Op op : {Op::Remove, Op::Replace}) {
    SCOPED_TRACE(op == Op::Remove ? "remove" : "replace");
    test::TempDir dir("ozo-ro-links");
    const fs::path entry = dir.path() / "entry";
    const fs::path one = dir.path() / path_from_utf8("пак 1.jar");
    const fs::path two = dir.path() / "two.jar";
    ASSERT_TRUE(write_file_atomic(entry, "shared", 0444));
    ASSERT_EQ(hard_link(entry, one), 0);
    ASSERT_EQ(hard_link(entry, two), 0);
    if (op == Op::Remove) {
      ASSERT_EQ(remove_file(one), 0);
      EXPECT_FALSE(fs::exists(one));
    } else {
      ASSERT_TRUE(write_file_atomic(dir.path() / "new", "new bytes", 0444));
      ASSERT_EQ(rename_replace(dir.path() / "new", one), 0);
      EXPECT_EQ(test::content_of(one), "new bytes");
      EXPECT_NE(test::checked_stat(one).id, test::checked_stat(entry).id);
    }
    for (const fs::path& p : {entry, two}) {
      EXPECT_TRUE(test::read_only(p)) << p;
      EXPECT_EQ(test::content_of(p), "shared") << p;
      if (test::read_only_enforced()) {
        EXPECT_TRUE(test::write_refused(p)) << p;
      }
    }
    EXPECT_EQ(test::checked_stat(entry).links, 2u);
  }
}

TEST(Environment, ValuesComeBackAsUtf8AndUnsetIsNone) {
  {
    test::ScopedEnv set("OZO_TEST_ENV_VALUE", "C:/Игры/лаунчер 😀");
    EXPECT_EQ(environment_value("OZO_TEST_ENV_VALUE"), "C:/Игры/лаунчер 😀");
  }
  test::ScopedEnv unset("OZO_TEST_ENV_VALUE", std::nullopt);
  EXPECT_EQ(environment_value("OZO_TEST_ENV_VALUE"), std::nullopt);
}

TEST(CurrentExecutable, IsThisProgramsFile) {
  auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_TRUE(exe->is_absolute());
  auto st = file_status(*exe);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->regular());
}

}  // namespace
}  // namespace ozo
