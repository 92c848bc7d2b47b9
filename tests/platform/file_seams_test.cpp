/*
 * Exercises the layer over the system's file, environment and process calls on real files in
 * temporary folders. Calls without a result return 0 or an error number, while the others return a
 * value or an error, compared where it matters with errno constants on every system. Names with
 * Cyrillic letters and emoji would expose a lossy path conversion, and checks that depend on the
 * system are switched by traits from the test support code.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "core/files.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/file_checks.h"
#include "support/long_folder.h"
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
  // Free space can change between the two queries, so the test checks bounds instead of equality.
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
  // The time is set after the write, which would otherwise move it again. The value is 1600000000
  // s and 123456700 ns, or 1234567 ticks past the second; a coarser step on the way would lose
  // digits and fail the exact comparison below.
  ASSERT_EQ(f->set_mtime(kWhen), 0);
  // Read-only afterwards: the time set before stays.
  ASSERT_EQ(f->set_mode(0444), 0);
  ASSERT_EQ(f->close(), 0);
  auto st = file_status(p);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mtime_ns, kWhen);
  EXPECT_FALSE(st->owner_writable());
  // The file is read-only by now, and the removal has to succeed all the same.
  EXPECT_EQ(remove_file(p), 0);
}

// A tree goes whole, read-only files and folders and all; a link goes, never its target;
// a file still open inside ends the removal (Windows keeps its name listed
// until it is closed) instead of listing the folder for ever.
TEST(RemoveRecursive, RemovesTheTreeButNoLinkTargetAndEndsWhileAFileIsOpen) {
  test::TempDir dir("ozo-remove");
  const fs::path root = dir.path() / path_from_utf8("папка 😀");
  // A failed ASSERT_TRUE in here leaves only the lambda, not the test that called it.
  const auto put = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(write_file_atomic(p, "x"));
  };
  put(root / "a" / "b" / "c.txt");
  put(root / "ro.txt");
  ASSERT_EQ(set_file_mode(root / "ro.txt", 0444), 0);
  // The folders lose their write permission only after their contents exist. On POSIX an ordinary
  // user cannot delete entries from such folders, so remove_recursive has to cope with the modes
  // itself.
  ASSERT_EQ(set_file_mode(root / "a" / "b", 0555), 0);
  ASSERT_EQ(set_file_mode(root / "a", 0500), 0);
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
  // With the handle closed nothing holds the name any more, so the next removal must finish
  // whatever the first one left.
  ASSERT_EQ(held->close(), 0);
  EXPECT_EQ(remove_recursive(root), 0);
  EXPECT_FALSE(fs::exists(root));
}

// Every call of the file layer takes a path far over 260 characters: the
// launcher's data folder may lie that deep.
TEST(LongPaths, FolderOver300CharactersIsMadeFilledListedAndRemoved) {
  test::TempDir dir("ozo-long");
  const fs::path deep = test::long_folder(dir.path() / path_from_utf8("данные 😀"));
  // The size is counted in the system's own path units: bytes on POSIX, UTF-16 units on Windows.
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_EQ(make_directories(deep / "sub"), 0);
  EXPECT_EQ(make_directories(deep / "sub"), 0) << "a folder already there is no error";

  const fs::path a = deep / "a.txt";
  {
    auto f = File::open(a, FileOptions::create_new());
    ASSERT_TRUE(f) << errno_text(f.error());
    ASSERT_EQ(f->write_all("abc"), 0);
  }
  ASSERT_TRUE(write_file_atomic(deep / "sub" / "b.txt", "b"));
  // copy.txt is a separate file, while link.txt is a second name of a.txt. That name becomes
  // moved.txt and is then replaced by copy.txt, so both earlier names are gone. moved.txt no
  // longer shares a file with a.txt, and making it read-only leaves a.txt alone.
  EXPECT_EQ(copy_file_new(a, deep / "copy.txt"), 0);
  EXPECT_EQ(hard_link(a, deep / "link.txt"), 0);
  EXPECT_EQ(rename_no_replace(deep / "link.txt", deep / "moved.txt"), 0);
  EXPECT_EQ(rename_replace(deep / "copy.txt", deep / "moved.txt"), 0);
  EXPECT_EQ(set_file_mode(deep / "moved.txt", 0444), 0);
  auto st = file_status(a);
  ASSERT_TRUE(st) << errno_text(st.error());
  EXPECT_EQ(st->size, 3u);
  EXPECT_EQ(read_file(deep / "moved.txt").value_or("?"), "abc");

  auto names = list_directory(deep);
  ASSERT_TRUE(names) << errno_text(names.error());
  std::map<std::string, FileKind> kinds;
  for (const DirEntry& e : *names) {
    EXPECT_EQ(e.path.parent_path(), deep);
    kinds[path_utf8(e.path.filename())] = e.kind;
  }
  // Comparing whole maps also catches names that should have vanished, such as copy.txt and
  // link.txt.
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{
                       {"a.txt", FileKind::Regular}, {"moved.txt", FileKind::Regular}, {"sub", FileKind::Directory}}));

  EXPECT_EQ(remove_file(deep / "moved.txt"), 0) << "read-only goes too";
  // Removal starts at the folder given to long_folder, not at `deep`, so the levels in between
  // have to go as well.
  EXPECT_EQ(remove_recursive(dir.path() / path_from_utf8("данные 😀")), 0);
  EXPECT_FALSE(file_status(dir.path() / path_from_utf8("данные 😀")).has_value());
}

TEST(ListDirectory, NamesEntriesWithoutFollowingLinksAndFailsForAMissingFolder) {
  test::TempDir dir("ozo-list");
  auto empty = list_directory(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty()) << "no \".\" or \"..\"";
  ASSERT_TRUE(write_file_atomic(dir.path() / path_from_utf8("файл.txt"), "x"));
  ASSERT_EQ(make_directory(dir.path() / "folder"), 0);
  if (test::kSymbolicLinks) fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link");
  auto names = list_directory(dir.path());
  ASSERT_TRUE(names);
  std::map<std::string, FileKind> kinds;
  for (const DirEntry& e : *names) kinds[path_utf8(e.path.filename())] = e.kind;
  std::map<std::string, FileKind> want{{"файл.txt", FileKind::Regular}, {"folder", FileKind::Directory}};
  // The kind is that of the entry itself: a link to a folder is a Symlink, not a Directory.
  if (test::kSymbolicLinks) want["link"] = FileKind::Symlink;
  EXPECT_EQ(kinds, want);

  auto missing = list_directory(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  auto file = list_directory(dir.path() / path_from_utf8("файл.txt"));
  EXPECT_FALSE(file) << "a file is no folder";
  // Here any error will do, whereas the missing folder above must give exactly ENOENT.
  EXPECT_NE(make_directories(dir.path() / path_from_utf8("файл.txt") / "x"), 0) << "no folder below a file";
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
    // The two links below make three names of one read-only file, and each pass takes away only
    // `one`.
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
      // Different ids show that the name now leads to another file. Had the new bytes been written
      // into the shared file, the other two names would have changed with it.
      EXPECT_NE(test::checked_stat(one).id, test::checked_stat(entry).id);
    }
    for (const fs::path& p : {entry, two}) {
      EXPECT_TRUE(test::read_only(p)) << p;
      EXPECT_EQ(test::content_of(p), "shared") << p;
      // The mode is checked on every system, the refused write only where modes bind the current
      // user; root on POSIX, for one, may write to read-only files.
      if (test::read_only_enforced()) {
        EXPECT_TRUE(test::write_refused(p)) << p;
      }
    }
    // Three names less the removed or replaced one leaves two, in both passes.
    EXPECT_EQ(test::checked_stat(entry).links, 2u);
  }
}

TEST(Environment, ValuesComeBackAsUtf8AndUnsetIsNone) {
  {
    test::ScopedEnv set("OZO_TEST_ENV_VALUE", "C:/Игры/лаунчер 😀");
    EXPECT_EQ(environment_value("OZO_TEST_ENV_VALUE"), "C:/Игры/лаунчер 😀");
  }
  // An unset variable must give no value at all, which callers can tell from one set to an empty
  // text.
  test::ScopedEnv unset("OZO_TEST_ENV_VALUE", std::nullopt);
  EXPECT_EQ(environment_value("OZO_TEST_ENV_VALUE"), std::nullopt);
}

TEST(CurrentExecutable, IsThisProgramsFile) {
  auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error().text();
  // An absolute path stays valid when the working folder changes.
  EXPECT_TRUE(exe->is_absolute());
  auto st = file_status(*exe);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->regular());
}

}  // namespace
}  // namespace ozo
