/*
 * Exercises a content-addressed pool in which each file is stored under its SHA-256 digest and
 * handed out to instance folders. An insert, from a temporary file or from bytes, puts the entry
 * in place and then materializes it at a destination, while a prelink starts from an entry that is
 * already there. Ordinary paths become hard links to the read-only entry, and paths that count as
 * mutable become writable copies. The tests tell the two apart through file identity and link
 * count, since content alone looks the same either way. They also cover healing of rotten entries,
 * racing inserts, staged copies and the clearing of old temporary files.
 */
#include "sync/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/sha256.h"
#include "platform/file.h"
#include "support/file_checks.h"
#include "support/pack_fixtures.h"
#include "support/pool_fixture.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::checked_stat;
using test::content_of;
using test::read_only;
using test::write_test_file;

class PoolTest : public test::PoolFixture {};

// The digest is lower-cased and its first two characters name the shard folder, so AB followed by
// 62 C's lands in ab/. A digest too short to give two characters, such as "F", goes under 00
// instead.
TEST_F(PoolTest, EntryPathLowerCasesAndShards) {
  std::string sha = "AB" + std::string(62, 'C');
  EXPECT_EQ(pool_entry_path(data, sha), data / "pack-pool" / "ab" / ("ab" + std::string(62, 'c')));
  EXPECT_EQ(pool_entry_path(data, ""), data / "pack-pool" / "00" / "");
  EXPECT_EQ(pool_entry_path(data, "F"), data / "pack-pool/00/f");
}

TEST_F(PoolTest, InsertTmpStoresReadOnlyEntryAndHardLinks) {
  std::string content = "jar bytes";
  std::string sha = sha256_hex(content);
  fs::path t = tmp_file("a.jar.tmp", content);
  fs::path dest = pack / "mods/a.jar";
  ASSERT_TRUE(pool_insert_tmp(data, sha, t, dest, "mods/a.jar"));

  fs::path entry = pool_entry_path(data, sha);
  EXPECT_FALSE(fs::exists(t)) << "the temporary file was moved, not copied";
  EXPECT_EQ(content_of(entry), content);
  EXPECT_TRUE(read_only(entry));
  EXPECT_EQ(checked_stat(dest).id, checked_stat(entry).id);
  // Two names, the entry and the destination; a copy would have left the entry with one.
  EXPECT_EQ(checked_stat(entry).links, 2u);
}

// The insert gets the upper-case digest and the lookups the lower-case one, so this holds only if
// both the path and the hash comparison ignore case.
TEST_F(PoolTest, UpperCaseDigestFindsTheSameEntry) {
  std::string content = "x";
  std::string sha = sha256_hex(content);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  ASSERT_TRUE(pool_insert_bytes(data, upper, content, pack / "a", "a"));
  EXPECT_TRUE(fs::exists(pool_entry_path(data, sha)));
  EXPECT_EQ(verify_pool_entry(data, sha).state, PoolEntryCheck::State::Matches);
}

TEST_F(PoolTest, IntactEntryIsKeptAndTheTmpDropped) {
  std::string content = "same";
  std::string sha = sha256_hex(content);
  ASSERT_TRUE(pool_insert_bytes(data, sha, content, pack / "first", "first"));
  fs::path entry = pool_entry_path(data, sha);
  // The file's identity, not its content, shows whether the entry was kept: an entry replaced with
  // the same bytes would read the same but be another file, and links made earlier would no longer
  // share it.
  auto ino = checked_stat(entry).id;

  fs::path t = tmp_file("second.tmp", content);
  ASSERT_TRUE(pool_insert_tmp(data, sha, t, pack / "second", "second"));
  EXPECT_FALSE(fs::exists(t));
  EXPECT_EQ(checked_stat(entry).id, ino) << "entry untouched";
  EXPECT_EQ(checked_stat(pack / "second").id, ino);

  ASSERT_TRUE(pool_insert_bytes(data, sha, content, pack / "third", "third"));
  EXPECT_EQ(checked_stat(entry).id, ino);
  // The entry itself sits in a shard folder below this root, so a count of 0 means that nothing
  // but shards is left here.
  EXPECT_EQ(entries_in_pool_root(), 0u) << "no temporary file left in the pool root";
}

// The entry is planted by hand under the right digest with the wrong bytes, so an insert that
// trusted the name would link "rotten" into the pack. Both ways of inserting have to hash what
// they find and replace it.
TEST_F(PoolTest, CorruptEntryHeals) {
  for (bool from_bytes : {false, true}) {
    SCOPED_TRACE(from_bytes ? "bytes" : "tmp");
    // The suffix gives each round its own digest, so the second round meets a rotten entry of its
    // own rather than the one healed in the first.
    std::string content = std::string("good content ") + (from_bytes ? "b" : "t");
    std::string sha = sha256_hex(content);
    fs::path entry = pool_entry_path(data, sha);
    write_test_file(entry.parent_path(), entry.filename().string(), "rotten");
    fs::path dest = pack / (from_bytes ? "b.jar" : "t.jar");

    testing::internal::CaptureStderr();
    auto r = from_bytes ? pool_insert_bytes(data, sha, content, dest, "x.jar")
                        : pool_insert_tmp(data, sha, tmp_file("t.tmp", content), dest, "x.jar");
    // Capture ends before the first assertion that can leave the test, otherwise a failure would
    // leave stderr redirected for the tests after it.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(content_of(entry), content);
    EXPECT_EQ(content_of(dest), content);
    std::string line = from_bytes ? "[ozo-pool] pool self-heal (bytes) for " + sha + ": existing entry corrupt, overwriting\n"
                                  : "[ozo-pool] pool self-heal for " + sha + ": existing entry corrupt, overwriting from tmp\n";
    EXPECT_EQ(err, line);
  }
}

// Sixteen instances insert the same file at once. Whoever wins, one entry has to remain, complete
// and read-only, with every destination linked to it. A thread that replaced an intact entry would
// cut off the links made before, and the link count would show it.
TEST_F(PoolTest, ConcurrentInsertsOfOneDigestLeaveOneReadOnlyEntry) {
  const std::string content(200000, 'z');
  const std::string sha = sha256_hex(content);
  constexpr int kThreads = 16;
  for (bool from_bytes : {false, true}) {
    SCOPED_TRACE(from_bytes ? "bytes" : "tmp");
    // Both rounds use the same digest, so each needs a data folder of its own to start without an
    // entry.
    test::TempDir round;
    fs::path d = round / "data";
    std::vector<fs::path> tmps;
    for (int i = 0; i < kThreads; ++i) {
      // Every thread gets its own download, because an insert consumes the temporary file it is
      // given.
      write_test_file(round.path(), "dl/" + std::to_string(i) + ".tmp", content);
      tmps.push_back(round / ("dl/" + std::to_string(i) + ".tmp"));
    }
    // Holds the threads until all 16 have arrived, so that the inserts overlap instead of running
    // in the order the threads were started.
    std::barrier start(kThreads);
    std::atomic<int> failures{0};
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        fs::path dest = round / ("inst" + std::to_string(i) + "/pack/mods/same.jar");
        start.arrive_and_wait();
        auto r = from_bytes ? pool_insert_bytes(d, sha, content, dest, "mods/same.jar")
                            : pool_insert_tmp(d, sha, tmps[i], dest, "mods/same.jar");
        // A fatal assertion would only return from this lambda, so failures are counted and the
        // test itself stops after the join.
        if (!r) {
          ADD_FAILURE() << r.error().text();
          ++failures;
        }
      });
    for (auto& t : threads) t.join();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(failures, 0) << err;

    fs::path entry = pool_entry_path(d, sha);
    EXPECT_EQ(content_of(entry), content);
    EXPECT_TRUE(read_only(entry));
    // 16 destinations plus the entry's own name make 17.
    EXPECT_EQ(checked_stat(entry).links, static_cast<std::uint64_t>(kThreads + 1)) << "every destination links the one entry";
    size_t files_in_shard = 0;
    for (auto& e : fs::directory_iterator(entry.parent_path())) (void)e, ++files_in_shard;
    EXPECT_EQ(files_in_shard, 1u);
    for (auto& e : fs::directory_iterator(pool_root(d))) EXPECT_TRUE(e.is_directory()) << e.path();
    if (!from_bytes) {
      for (const auto& t : tmps) EXPECT_FALSE(fs::exists(t)) << t;
    }
    // A thread that read an entry still being written would report it as corrupt, so the word must
    // not turn up. The tmp round may print other messages; the bytes round must print nothing.
    EXPECT_EQ(err.find("corrupt"), std::string::npos) << err;
    if (from_bytes) {
      EXPECT_EQ(err, "") << "an intact winner is kept silently";
    }
  }
}

TEST_F(PoolTest, MutablePathsGetWritableCopiesOthersHardLinks) {
  struct Case {
    std::string path;
    bool mutable_copy;
  };
  // Matching ignores case and takes backslashes as separators. A folder counts only as the whole
  // first part of the path, so configs/a.toml and mods/config/x.jar stay links, while a file name
  // such as options.txt counts at any depth but only as a whole, which rules out options.txt.bak.
  const Case cases[] = {
      {"config/forge.toml", true},      {"CONFIG\\forge.toml", true}, {"kubejs/startup.js", true},
      {"defaultconfigs/x.json", true},  {"scripts/a.zs", true},      {"saves/x/options.txt", true},
      {"servers.dat", true},            {"OptionsOF.txt", true},     {"a/optionsshaders.txt", true},
      {"mods/a.jar", false},            {"configs/a.toml", false},   {"mods/config/x.jar", false},
      {"options.txt.bak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_mutable_path(c.path), c.mutable_copy) << c.path;

  // Two instances materialize the same pool entries.
  fs::path pack2 = tmp / "data/instances/two/pack";
  std::string jar = "mod jar", cfg = "option=1";
  ASSERT_TRUE(pool_insert_bytes(data, sha256_hex(jar), jar, pack / "mods/a.jar", "mods/a.jar"));
  ASSERT_TRUE(pool_insert_bytes(data, sha256_hex(cfg), cfg, pack / "config/forge.toml", "config/forge.toml"));
  ASSERT_TRUE(pool_prelink(data, pack2, ManifestFile{"mods/a.jar", sha256_hex(jar), jar.size(), ""}));
  ASSERT_TRUE(pool_prelink(data, pack2, ManifestFile{"config/forge.toml", sha256_hex(cfg), cfg.size(), ""}));

  fs::path jar_entry = pool_entry_path(data, sha256_hex(jar));
  EXPECT_EQ(checked_stat(pack / "mods/a.jar").id, checked_stat(pack2 / "mods/a.jar").id);
  EXPECT_EQ(checked_stat(pack / "mods/a.jar").id, checked_stat(jar_entry).id);
  // Three names: the entry and one in each pack.
  EXPECT_EQ(checked_stat(jar_entry).links, 3u);
  EXPECT_TRUE(read_only(pack2 / "mods/a.jar"));

  fs::path cfg_entry = pool_entry_path(data, sha256_hex(cfg));
  for (const fs::path& p : {pack / "config/forge.toml", pack2 / "config/forge.toml"}) {
    EXPECT_NE(checked_stat(p).id, checked_stat(cfg_entry).id) << p;
    EXPECT_EQ(checked_stat(p).links, 1u) << p;
    EXPECT_FALSE(read_only(p)) << p;
    EXPECT_EQ(content_of(p), cfg);
  }
  // The copies add no links, so the entry keeps only its own name and an edit in a pack cannot
  // reach it.
  EXPECT_EQ(checked_stat(cfg_entry).links, 1u);
  // Editing one instance's config leaves the pool and the other alone.
  ASSERT_TRUE(write_file_atomic(pack / "config/forge.toml", "option=2"));
  EXPECT_EQ(content_of(cfg_entry), cfg);
  EXPECT_EQ(content_of(pack2 / "config/forge.toml"), cfg);
}

TEST_F(PoolTest, CopiesOfNamesDifferingInExtensionDoNotCollide) {
  std::string a = "a-content", b = "b-content";
  ASSERT_TRUE(pool_insert_bytes(data, sha256_hex(a), a, pack / "config/mod.toml", "config/mod.toml"));
  ASSERT_TRUE(pool_insert_bytes(data, sha256_hex(b), b, pack / "config/mod.json", "config/mod.json"));
  // A temporary name that replaced the extension would be the same for mod.toml and mod.json, and
  // two copies under way at once could overwrite each other.
  EXPECT_NE(copy_tmp_path(pack / "config/mod.toml"), copy_tmp_path(pack / "config/mod.json"));
  EXPECT_EQ(content_of(pack / "config/mod.toml"), a);
  EXPECT_EQ(content_of(pack / "config/mod.json"), b);
  for (auto& e : fs::directory_iterator(pack / "config"))
    EXPECT_FALSE(e.path().string().ends_with(".copytmp")) << e.path();
}

// Staging writes the copies under temporary names next to their destinations, and placing one
// later moves it to its real name. The inner block matters: when the staged set goes out of scope,
// it removes the copies that were never placed.
TEST_F(PoolTest, StagedCopiesArePlacedWritableAndUnusedOnesLeaveNothing) {
  std::string cfg = "option=1", opts = "fov:70", jar = "mod jar";
  for (const auto& [content, rel] : {std::pair{cfg, "config/forge.toml"}, {opts, "options.txt"}, {jar, "mods/a.jar"}})
    ASSERT_TRUE(pool_insert_bytes(data, sha256_hex(content), content, tmp / "first" / rel, rel));
  // An old edited config stands in the place of one, read-only.
  write_test_file(pack, "config/forge.toml", "edited by the player");
  // Placing has to replace a destination that is itself read-only, and the result must be
  // writable.
  ASSERT_EQ(set_file_mode(pack / "config/forge.toml", 0444), 0);
  // The checks below refer to these by index: 0 is a path that gets linked, 1 and 2 are mutable
  // and pooled, and 3 is mutable but has no entry. That leaves two to stage.
  const std::vector<ManifestFile> files = {
      {"mods/a.jar", sha256_hex(jar), jar.size(), ""},
      {"config/forge.toml", sha256_hex(cfg), cfg.size(), ""},
      {"options.txt", sha256_hex(opts), opts.size(), ""},
      {"config/missing.toml", std::string(64, 'a'), 1, ""},
  };
  {
    StagedCopies staged = pool_stage_copies(data, pack, files);
    EXPECT_EQ(staged.size(), 2u);  // only mutable files the pool holds
    EXPECT_FALSE(fs::exists(pack / "mods/a.jar"));
    // Staging may still be running when the call returns, so the temporary file is looked for only
    // after the wait.
    staged.wait();
    EXPECT_TRUE(fs::exists(copy_tmp_path(pack / "options.txt")));

    EXPECT_FALSE(pool_place_staged(staged, files[0]));
    EXPECT_FALSE(pool_place_staged(staged, files[3]));
    // Another digest for the path than the one staged: not this copy.
    EXPECT_FALSE(pool_place_staged(staged, ManifestFile{"config/forge.toml", sha256_hex(jar), jar.size(), ""}));
    ASSERT_TRUE(pool_place_staged(staged, files[1]));
    EXPECT_FALSE(pool_place_staged(staged, files[1])) << "a copy is placed once";
    const fs::path dest = pack / "config/forge.toml";
    EXPECT_EQ(content_of(dest), cfg);
    EXPECT_FALSE(read_only(dest));
    EXPECT_EQ(checked_stat(dest).links, 1u);
    EXPECT_EQ(content_of(pool_entry_path(data, sha256_hex(cfg))), cfg);
    EXPECT_FALSE(fs::exists(copy_tmp_path(dest)));
  }
  // options.txt was staged and never placed: its copy is gone, nothing is in its place.
  EXPECT_FALSE(fs::exists(copy_tmp_path(pack / "options.txt")));
  EXPECT_FALSE(fs::exists(pack / "options.txt"));
}

// The old file is read-only, so this also covers a destination that could not simply be opened and
// overwritten.
TEST_F(PoolTest, MaterializeReplacesAnExistingDestination) {
  std::string content = "new";
  write_test_file(pack, "mods/a.jar", "old");
  ASSERT_EQ(set_file_mode(pack / "mods/a.jar", 0444), 0);
  ASSERT_TRUE(pool_insert_bytes(data, sha256_hex(content), content, pack / "mods/a.jar", "mods/a.jar"));
  EXPECT_EQ(content_of(pack / "mods/a.jar"), content);
}

// A miss has to be noticed before the destination is touched; removing the old file first would
// lose it with nothing to put in its place.
TEST_F(PoolTest, MaterializeMissFailsAndLeavesTheDestination) {
  write_test_file(pack, "mods/a.jar", "keep me");
  std::string sha(64, 'e');
  auto r = pool_materialize(data, sha, pack / "mods/a.jar", "mods/a.jar");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "pool miss for " + sha + ": " + pool_entry_path(data, sha).string() + " not found");
  EXPECT_EQ(content_of(pack / "mods/a.jar"), "keep me");
}

// The download is hashed only once it has been moved to the entry's name. On a mismatch the entry
// is taken out again before anything is linked, so neither the pool nor the pack keeps the wrong
// bytes.
TEST_F(PoolTest, PostRenameMismatchRemovesTheEntry) {
  std::string sha(64, 'd');
  fs::path t = tmp_file("wrong.tmp", "content that does not hash to dddd");
  auto r = pool_insert_tmp(data, sha, t, pack / "x.jar", "x.jar");
  ASSERT_FALSE(r);
  fs::path entry = pool_entry_path(data, sha);
  EXPECT_EQ(r.error().text(), "post-rename sha mismatch at " + entry.string() + ": expected " + sha + ", got " +
                                  sha256_hex("content that does not hash to dddd"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(pack / "x.jar"));
}

TEST_F(PoolTest, PrelinkNeedsAnEntryAndASafePath) {
  std::string content = "c";
  ManifestFile f{"mods/c.jar", sha256_hex(content), 1, ""};
  EXPECT_FALSE(pool_prelink(data, pack, f));
  ASSERT_TRUE(pool_insert_bytes(data, f.sha256, content, tmp / "elsewhere", "elsewhere"));
  EXPECT_TRUE(pool_prelink(data, pack, f));
  EXPECT_EQ(content_of(pack / "mods/c.jar"), content);
  // The digest is pooled by now, so only the path can be the reason for the refusal.
  f.path = "../escape.jar";
  EXPECT_FALSE(pool_prelink(data, pack, f));
  EXPECT_FALSE(fs::exists(pack.parent_path() / "escape.jar"));
}

TEST_F(PoolTest, PrelinkReplacesWhatStandsInItsPlace) {
  std::string content = "fresh";
  ManifestFile f{"deep/er/c.jar", sha256_hex(content), content.size(), ""};
  ASSERT_TRUE(pool_insert_bytes(data, f.sha256, content, tmp / "elsewhere", "elsewhere"));
  // Folders that do not exist yet are made.
  ASSERT_TRUE(pool_prelink(data, pack, f));
  const fs::path dest = pack / "deep/er/c.jar";
  EXPECT_EQ(checked_stat(dest).id, checked_stat(pool_entry_path(data, f.sha256)).id);
  // An old file in its place, read-only and linked elsewhere, is replaced,
  // and its other link keeps the old bytes.
  ASSERT_EQ(remove_file(dest), 0);  // a read-only pool link
  // The unnamed stream closes at the end of this statement, so the bytes are on file before the
  // mode changes in the next one.
  std::ofstream(tmp / "old") << "old bytes";
  fs::permissions(tmp / "old", fs::perms::owner_read);
  fs::create_hard_link(tmp / "old", dest);
  ASSERT_TRUE(pool_prelink(data, pack, f));
  EXPECT_EQ(content_of(dest), content);
  // Writing into the destination instead of replacing the name would have changed this file too,
  // as both were one file.
  EXPECT_EQ(content_of(tmp / "old"), "old bytes");
  // A pool entry that is a folder is no entry.
  ManifestFile odd{"mods/odd.jar", sha256_hex("odd"), 3, ""};
  fs::create_directories(pool_entry_path(data, odd.sha256));
  EXPECT_FALSE(pool_prelink(data, pack, odd));
  EXPECT_FALSE(fs::exists(pack / "mods/odd.jar"));
}

// Cuts the time to whole seconds, so a file can end up almost a second older than asked for.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  std::error_code ec;
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::time_point_cast<std::chrono::seconds>(t)), ec);
  ASSERT_FALSE(ec) << p << ": " << ec.message();
}

// A file goes when its name starts with tmp- or ends in .copytmp, in exactly that case, when it is
// more than an hour old, and when it lies in the pool root or directly in a shard. Real entries
// stay whatever their age.
TEST_F(PoolTest, GcRemovesOnlyOldOrphanTemporaryFiles) {
  using namespace std::chrono;
  // The same instant sets the ages and is passed to the clean-up, so the time the test takes
  // cannot push a file over the limit.
  const auto now = system_clock::now();
  fs::path root = pool_root(data);
  struct Item {
    std::string rel;
    system_clock::duration age;
    bool removed;
  };
  // Each row that stays breaks one condition. The hour itself is not enough: with now at 10000.7
  // s, that file is stamped 6400 s, which is 3600.7 s earlier, and it must still be kept. A time
  // in the future counts as young.
  const Item items[] = {
      {"tmp-bytes-aa-1-ThreadId1-5-0", hours(2), true},
      {"tmp-young", minutes(10), false},
      {"tmp-exactly-an-hour", seconds(3600), false},
      {"tmp-future", -hours(1), false},
      {"cfg.copytmp", hours(2), true},
      {"ab/tmp-in-shard", hours(3), true},
      {"ab/" + std::string(64, 'a'), hours(5), false},
      {"ab/deeper/tmp-too-deep", hours(5), false},
      {"TMP-upper", hours(5), false},
      {"x.COPYTMP", hours(5), false},
  };
  for (const auto& it : items) {
    write_test_file(root, it.rel, "x");
    set_mtime(root / it.rel, now - it.age);
  }
  fs::create_directories(root / "tmp-x");  // cannot be removed as a file
  // Aged where the C++ runtime can set a folder's time (not on Windows).
  std::error_code aged_ec;
  // Set last and without failing the test, since the folder's age decides only which output is
  // expected below.
  fs::last_write_time(root / "tmp-x",
                      fs::file_time_type::clock::from_sys(time_point_cast<seconds>(now - hours(2))), aged_ec);
  const bool folder_aged = !aged_ec;

  testing::internal::CaptureStderr();
  gc_orphan_tmps(data, now);
  std::string err = testing::internal::GetCapturedStderr();
  for (const auto& it : items) EXPECT_EQ(!fs::exists(root / it.rel), it.removed) << it.rel;
  if (folder_aged) {
    EXPECT_TRUE(err.starts_with("[ozo-pool] gc_orphan_tmps: rm " + (root / "tmp-x").string() + " failed: ")) << err;
    // One line in all: the failed removal is reported, successful ones are silent, and the pass
    // goes on to the other files.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  } else {
    EXPECT_EQ(err, "");
  }

  // No pool at all: nothing happens.
  gc_orphan_tmps(tmp / "empty", now);
}

TEST_F(PoolTest, ReadOnlyAttributeRoundTrip) {
  write_test_file(tmp.path(), "f", "x");
  ASSERT_TRUE(set_readonly(tmp / "f"));
  EXPECT_TRUE(read_only(tmp / "f"));
  ASSERT_TRUE(clear_readonly(tmp / "f"));
  // 0200 is the owner's write bit.
  EXPECT_EQ(checked_stat(tmp / "f").mode & 0200, 0200u);
  EXPECT_FALSE(clear_readonly(tmp / "missing"));
}

TEST_F(PoolTest, RenameOverwriteReplacesTarget) {
  write_test_file(tmp.path(), "from", "new");
  write_test_file(tmp.path(), "to", "old");
  ASSERT_EQ(set_file_mode(tmp / "to", 0444), 0);
  ASSERT_TRUE(rename_overwrite(tmp / "from", tmp / "to"));
  EXPECT_EQ(content_of(tmp / "to"), "new");
  // The source does not exist, so even the fallback fails, and the front of the error chain names
  // both paths.
  auto r = rename_overwrite(tmp / "missing", tmp / "to2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(),
            "rename-overwrite fallback " + (tmp / "missing").string() + " -> " + (tmp / "to2").string());
}

}  // namespace
}  // namespace ozo
