/*
 * Checks how the game folder is prepared before a start. sync_pack_folder brings one named
 * subfolder of the pack into the game folder as hard links, or as copies where links cannot reach;
 * its last argument decides whether files the pack lacks are deleted. write_servers_dat writes the
 * binary server list, whose texts go through modified_utf8. The folder tests share the PackFolder
 * fixture and compare file identity as well as content, because equal bytes alone do not tell a
 * link from a copy.
 */
#include "launch/game_dir.h"

#include <gtest/gtest.h>

#include <chrono>

#include "launch/run_support.h"
#include "platform/file.h"
#include "support/file_checks.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::checked_stat;
using test::read_text;
using test::TempDir;
using test::write_text;

// True only for two names of one file, as a hard link gives; a copy with equal bytes has another
// id.
bool same_file(const fs::path& a, const fs::path& b) { return checked_stat(a).id == checked_stat(b).id; }

// The file clock's epoch is not fixed by the standard, so Unix seconds go through from_sys. A
// failed ASSERT leaves only this helper; the calling test runs on, marked as failed.
void set_mtime_seconds(const fs::path& p, std::int64_t sec) {
  std::error_code ec;
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(sec))), ec);
  ASSERT_FALSE(ec) << p << ": " << ec.message();
}

class PackFolder : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it. They are only names: each test
  // creates the folders it needs.
  TempDir tmp;
  fs::path pack = tmp / "pack";
  fs::path game = tmp / "profile";
};

// Mirroring deletes stray files at any depth but leaves folders, so the empty mods/old survives.
TEST_F(PackFolder, MirrorLinksPackFilesAndDeletesOnlyStrayFiles) {
  write_text(pack / "mods/a.jar", "A");
  write_text(pack / "mods/sub/b.jar", "BB");
  write_text(game / "mods/extra.jar", "old");
  write_text(game / "mods/sub/stale.jar", "old");
  fs::create_directories(game / "mods/old");

  ASSERT_TRUE(sync_pack_folder(pack, game, "mods", true).has_value());
  EXPECT_TRUE(same_file(pack / "mods/a.jar", game / "mods/a.jar"));
  EXPECT_TRUE(same_file(pack / "mods/sub/b.jar", game / "mods/sub/b.jar"));
  EXPECT_FALSE(fs::exists(game / "mods/extra.jar"));
  EXPECT_FALSE(fs::exists(game / "mods/sub/stale.jar"));
  EXPECT_TRUE(fs::is_directory(game / "mods/old"));
}

// With the last argument false the player's own files stay beside the pack's.
TEST_F(PackFolder, CopyModeDeletesNothing) {
  write_text(pack / "config/a.toml", "x");
  write_text(game / "config/mine.toml", "player");
  ASSERT_TRUE(sync_pack_folder(pack, game, "config", false).has_value());
  EXPECT_EQ(read_text(game / "config/mine.toml"), "player");
  EXPECT_EQ(read_text(game / "config/a.toml"), "x");
}

// A pack without the folder is no error, and even mirroring then creates or deletes nothing.
TEST_F(PackFolder, MissingPackFolderIsSuccessAndTouchesNothing) {
  ASSERT_TRUE(sync_pack_folder(pack, game, "kubejs", true).has_value());
  EXPECT_FALSE(fs::exists(game / "kubejs"));
}

TEST_F(PackFolder, UnchangedAndLinkedFilesAreKept) {
  write_text(pack / "mods/same.jar", "pack");
  write_text(game / "mods/same.jar", "game");  // same size and time, other bytes
  set_mtime_seconds(pack / "mods/same.jar", 1'600'000'000);
  set_mtime_seconds(game / "mods/same.jar", 1'600'000'000);
  write_text(pack / "mods/linked.jar", "L");
  fs::create_directories(game / "mods");
  fs::create_hard_link(pack / "mods/linked.jar", game / "mods/linked.jar");
  // Both texts are four bytes long, so only the write time tells these two files apart.
  write_text(pack / "mods/changed.jar", "new!");
  write_text(game / "mods/changed.jar", "old!");
  set_mtime_seconds(game / "mods/changed.jar", 1'500'000'000);

  ASSERT_TRUE(sync_pack_folder(pack, game, "mods", true).has_value());
  // The game's own bytes are still there: equal size and time count as unchanged, and contents are
  // not read.
  EXPECT_EQ(read_text(game / "mods/same.jar"), "game");
  EXPECT_TRUE(same_file(pack / "mods/linked.jar", game / "mods/linked.jar"));
  // The old file gives way to a link to the pack's file; it is not overwritten with the new bytes.
  EXPECT_TRUE(same_file(pack / "mods/changed.jar", game / "mods/changed.jar"));
}

// Two files where names differ by case; where they do not, the stray
// spelling gives way to the pack's.
TEST_F(PackFolder, NamesDifferingInCaseAreDifferentFiles) {
  write_text(pack / "mods/Mod.jar", "M");
  write_text(game / "mods/mod.jar", "m");
  ASSERT_TRUE(sync_pack_folder(pack, game, "mods", true).has_value());
  std::vector<std::string> names;
  // The names are listed because fs::exists would accept either spelling on a system that ignores
  // case.
  for (const auto& e : fs::directory_iterator(game / "mods")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Mod.jar"});
  EXPECT_TRUE(same_file(pack / "mods/Mod.jar", game / "mods/Mod.jar"));
}

// If the link stayed, the pack's files would land in the folder it points to, and mirroring would
// delete precious.jar there as a stray.
TEST_F(PackFolder, LinkedGameFolderIsReplacedAndItsTargetKept) {
  if (!test::kSymbolicLinks) GTEST_SKIP() << "this system gives a test no symbolic links";
  write_text(pack / "mods/a.jar", "A");
  write_text(tmp / "elsewhere/precious.jar", "keep me");
  fs::create_directories(game);
  fs::create_directory_symlink(tmp / "elsewhere", game / "mods");

  ASSERT_TRUE(sync_pack_folder(pack, game, "mods", true).has_value());
  EXPECT_FALSE(fs::is_symlink(game / "mods"));
  EXPECT_TRUE(fs::is_directory(game / "mods"));
  EXPECT_TRUE(fs::exists(game / "mods/a.jar"));
  EXPECT_EQ(read_text(tmp / "elsewhere/precious.jar"), "keep me");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere/a.jar"));
}

TEST_F(PackFolder, DeletionsNeverFollowLinksInside) {
  if (!test::kSymbolicLinks) GTEST_SKIP() << "this system gives a test no symbolic links";
  write_text(pack / "mods/sub/a.jar", "A");
  write_text(tmp / "outside/sub-file.jar", "keep");
  write_text(tmp / "outside/a.jar", "keep too");
  write_text(tmp / "outside-file.jar", "keep file");
  fs::create_directories(game / "mods");
  // linkdir has no match in the pack and counts as a stray, while sub shares its name with a pack
  // folder and must become a real one.
  fs::create_directory_symlink(tmp / "outside", game / "mods/linkdir");
  fs::create_directory_symlink(tmp / "outside", game / "mods/sub");
  fs::create_symlink(tmp / "outside-file.jar", game / "mods/stray.jar");

  ASSERT_TRUE(sync_pack_folder(pack, game, "mods", true).has_value());
  EXPECT_EQ(read_text(tmp / "outside/sub-file.jar"), "keep");
  EXPECT_EQ(read_text(tmp / "outside/a.jar"), "keep too");
  EXPECT_EQ(read_text(tmp / "outside-file.jar"), "keep file");
  // symlink_status looks at the link itself; following it would report a dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "mods/linkdir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "mods/stray.jar")));
  EXPECT_FALSE(fs::is_symlink(game / "mods/sub"));
  EXPECT_TRUE(same_file(pack / "mods/sub/a.jar", game / "mods/sub/a.jar"));
}

// A plain file where a folder belongs stops the sync, below the synced folder and at its top
// alike. The front of the error chain names the folder that could not be created.
TEST_F(PackFolder, Errors) {
  write_text(pack / "mods/sub/a.jar", "A");
  write_text(game / "mods/sub", "a file where a folder belongs");
  auto r = sync_pack_folder(pack, game, "mods", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain().front(), "create " + (game / "mods" / "sub").string());

  write_text(tmp / "g2/mods", "file");
  auto r2 = sync_pack_folder(pack, tmp / "g2", "mods", false);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().chain().front(), "create " + (tmp / "g2" / "mods").string());
}

TEST_F(PackFolder, CopyAcrossFileSystemsKeepsTheWriteTime) {
  // Hard links cannot cross file systems; /dev/shm usually is another one.
  std::error_code ec;
  // (On Windows "/dev/shm" is no absolute path but one on the current drive.)
  if (!fs::path("/dev/shm").is_absolute() || !fs::is_directory("/dev/shm", ec) ||
      checked_stat("/dev/shm").id.device == checked_stat(tmp.path()).id.device)
    GTEST_SKIP() << "no second file system";
  TempDir shm("/dev/shm/ozo-pack");  // an absolute prefix replaces the temporary folder
  const fs::path& shm_pack = shm.path();
  write_text(shm_pack / "mods/a.jar", "bytes");
  // A time far in the past cannot be mistaken for the moment of copying.
  set_mtime_seconds(shm_pack / "mods/a.jar", 1'234'567'890);

  ASSERT_TRUE(sync_pack_folder(shm_pack, game, "mods", true).has_value());
  EXPECT_EQ(read_text(game / "mods/a.jar"), "bytes");
  // The copy has to carry the source's time, since the next run compares size and time and would
  // otherwise copy again. Nanoseconds are cut to whole seconds here.
  EXPECT_EQ(checked_stat(game / "mods/a.jar").mtime_ns / 1'000'000'000, 1'234'567'890);
  auto ino = checked_stat(game / "mods/a.jar").id;
  // Same size and time: the next run leaves the copy alone.
  ASSERT_TRUE(sync_pack_folder(shm_pack, game, "mods", true).has_value());
  EXPECT_EQ(checked_stat(game / "mods/a.jar").id, ino);
  fs::remove_all(shm_pack);
}

TEST(ServersDat, ExactBytes) {
  TempDir tmp;
  ASSERT_TRUE(write_servers_dat(tmp / "servers.dat", "Test", "mc.example.org:").has_value());
  std::string b = read_text(tmp / "servers.dat");
  ASSERT_EQ(b.size(), 55u);
  // The length is given because the text holds zero bytes, at which a plain literal would end.
  EXPECT_EQ(b, std::string("\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"
                           "\x08\x00\x04name\x00\x04Test"
                           "\x08\x00\x02ip\x00\x0Fmc.example.org:"
                           "\x00\x00",
                           55));
  // The first text's length sits at offset 25, behind parts of 3, 10, 5 and 7 bytes. The second
  // follows at 25 + 2 + 4 + 5 = 36, behind the length, "Test" and the next name.
  EXPECT_EQ(b.substr(25, 2), std::string("\x00\x04", 2));
  EXPECT_EQ(b.substr(36, 2), std::string("\x00\x0F", 2));

  // Rewritten whole; names count in bytes, not characters.
  ASSERT_TRUE(write_servers_dat(tmp / "servers.dat", "Сервер", "a").has_value());
  b = read_text(tmp / "servers.dat");
  // Without its two texts the file is 55 - 4 - 15 = 36 bytes. Six Cyrillic letters take 12 bytes
  // and "a" takes one, 49 in all.
  EXPECT_EQ(b.size(), 36u + 12u + 1u);
  EXPECT_EQ(b.substr(25, 2), std::string("\x00\x0C", 2));
}

TEST(ServersDat, RefusesTextsTooLongForTheFormat) {
  TempDir tmp;
  // A length has two bytes, so 65535 is the most it can hold. The longer text is refused before a
  // file appears.
  EXPECT_FALSE(write_servers_dat(tmp / "servers.dat", std::string(65536, 'n'), "a").has_value());
  EXPECT_FALSE(fs::exists(tmp / "servers.dat"));
  EXPECT_TRUE(write_servers_dat(tmp / "servers.dat", std::string(65535, 'n'), "a").has_value());
  // A missing parent folder is an error; it is not created.
  EXPECT_FALSE(write_servers_dat(tmp / "nope/servers.dat", "n", "a").has_value());
}

// Modified UTF-8 differs from UTF-8 in two ways: a zero byte becomes C0 80, and characters above
// U+FFFF become two surrogates of three bytes each. For U+1F600, taking off 0x10000 leaves 0xF600,
// whose upper ten bits give D83D and lower ten DE00. Each byte that is not part of valid UTF-8
// becomes its own U+FFFD, so a cut two-byte sequence yields six bytes.
TEST(ServersDat, ModifiedUtf8Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"Сервер", "Сервер"},
      {std::string("a\0b", 3), "a\xC0\x80" "b"},
      {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},  // U+1F600 as a surrogate pair
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                     // U+20AC stays
      {"\xFF" "a", "\xEF\xBF\xBD" "a"},                        // a stray byte becomes U+FFFD
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // a cut sequence: one per byte
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong forms are not let through
      {"\xF8\x88\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no UTF-8 lead byte
      {"\xED\xA0\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate is no character
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // nor is anything past U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},  // U+10FFFF, the last pair
  };
  for (const auto& c : cases) EXPECT_EQ(modified_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ozo
