// Pool entries and the pack files linked to them are one file under several
// names, sharing one read-only mode: whatever a sync, a clean-up or a repair
// does to one name, every other name stays read-only and is never written
// through.
#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "core/files.h"
#include "launch/launch_game.h"
#include "platform/file.h"
#include "support/file_checks.h"
#include "support/pack_fixtures.h"
#include "support/pool_fixture.h"
#include "support/temp_dir.h"
#include "sync/pool.h"
#include "sync/sync_run.h"
#include "sync/verify.h"
#include "update/verify.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::checked_stat;
using test::content_of;
using test::read_only;
using test::write_test_file;

class PoolLinksTest : public test::PoolFixture {
 protected:
  // Two instances share the pool's entries.
  fs::path pack1 = pack;
  fs::path pack2 = tmp / "data/instances/two/pack";

  static ManifestFile file_of(std::string path, std::string_view content) {
    return {std::move(path), sha256_hex(content), content.size(), ""};
  }
  // Every name read-only, holding `content`, refusing writes where the
  // system enforces the mode.
  static void expect_read_only(const std::vector<fs::path>& names, std::string_view content) {
    for (const auto& p : names) {
      EXPECT_TRUE(read_only(p)) << p;
      EXPECT_EQ(content_of(p), content) << p;
      if (test::read_only_enforced()) {
        EXPECT_TRUE(test::write_refused(p)) << p;
      }
    }
  }
};

TEST_F(PoolLinksTest, EveryNameStaysReadOnlyThroughSyncsStaleRemovalAndRepair) {
  const ManifestFile shared = file_of("mods/shared.jar", "shared mod");
  const ManifestFile old = file_of("mods/x.jar", "x version 1");
  const fs::path shared_entry = pool_entry_path(data, shared.sha256);
  const fs::path old_entry = pool_entry_path(data, old.sha256);

  // A download into the first instance, then both instances synced twice
  // (the second Play finds every link in place).
  ASSERT_TRUE(pool_insert_tmp(data, shared.sha256, tmp_file("s.tmp", "shared mod"), pack1 / shared.path, shared.path));
  ASSERT_TRUE(pool_insert_bytes(data, old.sha256, "x version 1", pack1 / old.path, old.path));
  for (int play = 0; play < 2; ++play) {
    SCOPED_TRACE(play);
    for (const fs::path& pack : {pack1, pack2}) {
      ASSERT_TRUE(pool_prelink(data, pack, shared));
      ASSERT_TRUE(pool_prelink(data, pack, old));
    }
    ASSERT_TRUE(pool_materialize(data, shared.sha256, pack1 / shared.path, shared.path));
    EXPECT_EQ(checked_stat(shared_entry).links, 3u);
    EXPECT_EQ(checked_stat(pack2 / shared.path).id, checked_stat(shared_entry).id);
    expect_read_only({shared_entry, pack1 / shared.path, pack2 / shared.path}, "shared mod");
  }

  // The second instance's manifest no longer lists the shared file.
  std::uint64_t removed = 0;
  Manifest second;
  second.files = {old};
  cleanup_stale_files(pack2, pack2, stale_keep_set(second), removed);
  EXPECT_EQ(removed, 1u);
  EXPECT_FALSE(fs::exists(pack2 / shared.path));
  expect_read_only({shared_entry, pack1 / shared.path}, "shared mod");

  // The first instance now expects a newer x.jar: the verification finds
  // the old one, and the repair removes it here and in the second instance,
  // which holds the same file; the old entry stays for whoever still uses it.
  const std::string newer = sha256_hex("x version 2");
  const auto tally = repair_damaged_files({{old.path, newer, old.sha256}}, data, "one", {"two"});
  EXPECT_TRUE(tally.errors.empty()) << tally.errors.front();
  EXPECT_FALSE(fs::exists(pack1 / old.path));
  EXPECT_FALSE(fs::exists(pack2 / old.path));
  expect_read_only({old_entry}, "x version 1");
  expect_read_only({shared_entry, pack1 / shared.path}, "shared mod");
}

// An entry left writable (a quit between its rename and its mode change, in
// older builds) is made read-only by whatever next meets it.
TEST_F(PoolLinksTest, AWritableEntryIsMadeReadOnlyAgain) {
  enum class Step { PrelinkInPlace, Materialize, InsertSameBytes, Verify };
  for (Step step : {Step::PrelinkInPlace, Step::Materialize, Step::InsertSameBytes, Step::Verify}) {
    SCOPED_TRACE(static_cast<int>(step));
    const ManifestFile f = file_of("mods/m" + std::to_string(static_cast<int>(step)) + ".jar",
                                   "mod " + std::to_string(static_cast<int>(step)));
    const std::string content = "mod " + std::to_string(static_cast<int>(step));
    const fs::path entry = pool_entry_path(data, f.sha256);
    ASSERT_TRUE(pool_insert_bytes(data, f.sha256, content, pack1 / f.path, f.path));
    ASSERT_EQ(set_file_mode(entry, 0644), 0);
    ASSERT_FALSE(read_only(pack1 / f.path)) << "one mode for every name";
    switch (step) {
      case Step::PrelinkInPlace: EXPECT_TRUE(pool_prelink(data, pack1, f)); break;
      case Step::Materialize: EXPECT_TRUE(pool_materialize(data, f.sha256, pack2 / f.path, f.path)); break;
      case Step::InsertSameBytes: EXPECT_TRUE(pool_insert_bytes(data, f.sha256, content, pack2 / f.path, f.path)); break;
      case Step::Verify: EXPECT_EQ(verify_pack_file(pack1, f), std::nullopt); break;
    }
    expect_read_only({entry, pack1 / f.path}, content);
  }
  // A file the game rewrites is a copy of its own and stays writable.
  const ManifestFile options = file_of("options.txt", "fov:70");
  ASSERT_TRUE(pool_insert_bytes(data, options.sha256, "fov:70", pack1 / options.path, options.path));
  EXPECT_EQ(verify_pack_file(pack1, options), std::nullopt);
  EXPECT_FALSE(read_only(pack1 / options.path));
}

// The mode comes before the name: an entry is never seen writable, also not
// one healed from a download; a download that could not be moved in stays
// writable, since a later attempt appends to it.
TEST_F(PoolLinksTest, EntriesAreReadOnlyFromTheirRenameAndAFailedMoveLeavesTheDownloadWritable) {
  const std::string content = "healed";
  const std::string sha = sha256_hex(content);
  const fs::path entry = pool_entry_path(data, sha);
  write_test_file(entry.parent_path(), entry.filename().string(), "rotten");
  testing::internal::CaptureStderr();
  auto healed = pool_insert_tmp(data, sha, tmp_file("h.tmp", content), pack1 / "mods/h.jar", "mods/h.jar");
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(healed) << healed.error().text();
  expect_read_only({entry, pack1 / "mods/h.jar"}, content);

  const std::string other = "blocked";
  const fs::path blocked = pool_entry_path(data, sha256_hex(other));
  write_test_file(blocked, "in the way", "x");  // a folder where the entry goes
  const fs::path download = tmp_file("b.tmp", other);
  ASSERT_FALSE(pool_insert_tmp(data, sha256_hex(other), download, pack1 / "mods/b.jar", "mods/b.jar"));
  EXPECT_EQ(content_of(download), other);
  EXPECT_FALSE(read_only(download));
  EXPECT_FALSE(test::write_refused(download));
}

// The pre-link pass over a whole manifest links many files side by side and
// ends as the files put in place one after another would: the later file of
// a path met twice wins, a file the pool lacks is left to the download,
// links already in place stay, a writable entry is made read-only again and
// a file the game rewrites is a writable copy of its own.
TEST_F(PoolLinksTest, APreLinkPassOverAManifestEndsAsOneFileAtATime) {
  std::vector<ManifestFile> files;
  for (int i = 0; i < 150; ++i) {
    const std::string content = "mod " + std::to_string(i);
    files.push_back(file_of("mods/g" + std::to_string(i % 7) + "/m" + std::to_string(i) + ".jar", content));
    ASSERT_TRUE(pool_insert_bytes(data, files.back().sha256, content, pack1 / files.back().path, files.back().path));
  }
  const std::vector<std::pair<std::string, std::string>> more = {
      {"config/c.toml", "option=1"}, {"mods/dup.jar", "first"},  {"mods/Case.jar", "upper"},
      {"mods/case.jar", "lower"},    {"mods/dup.jar", "second"}, {"options.txt", "fov:70"}};
  for (const auto& [path, content] : more) {
    files.push_back(file_of(path, content));
    ASSERT_TRUE(pool_insert_bytes(data, files.back().sha256, content, tmp / "first" / path, path));
  }
  files.push_back(file_of("mods/missing.jar", "never pooled"));

  // Left by an earlier sync: one link in place whose entry is found
  // writable, one old file in the place of another, an old copy of the
  // config. The folders are there, as the engine makes them first.
  for (const auto& f : files) fs::create_directories((pack2 / f.path).parent_path());
  ASSERT_TRUE(pool_prelink(data, pack2, files[3]));
  ASSERT_EQ(set_file_mode(pool_entry_path(data, files[3].sha256), 0644), 0);
  write_test_file(pack2, files[4].path, "old mod");
  write_test_file(pack2, "config/c.toml", "old option");

  for (int play = 0; play < 2; ++play) {
    SCOPED_TRACE(play);
    const std::vector<bool> placed = pool_prelink_all(data, pack2, files);
    ASSERT_EQ(placed.size(), files.size());
    for (std::size_t i = 0; i + 1 < files.size(); ++i) EXPECT_TRUE(placed[i]) << files[i].path;
    EXPECT_FALSE(placed.back());
    EXPECT_FALSE(fs::exists(pack2 / "mods/missing.jar"));

    for (std::size_t i = 0; i < 150; ++i) {
      const fs::path entry = pool_entry_path(data, files[i].sha256);
      ASSERT_EQ(checked_stat(pack2 / files[i].path).id, checked_stat(entry).id) << files[i].path;
      EXPECT_EQ(checked_stat(entry).links, 3u) << files[i].path;
    }
    expect_read_only({pool_entry_path(data, files[3].sha256), pack2 / files[3].path}, "mod 3");
    expect_read_only({pack2 / files[4].path}, "mod 4");
    expect_read_only({pack2 / "mods/dup.jar"}, "second");
    // Where names ignore case the two are one file, the later one's.
    EXPECT_EQ(content_of(pack2 / "mods/Case.jar"), 
              fs::equivalent(pack2 / "mods/Case.jar", pack2 / "mods/case.jar") ? "lower" : "upper");
    EXPECT_EQ(content_of(pack2 / "mods/case.jar"), "lower");
    for (const auto& [path, content] : {std::pair{"config/c.toml", "option=1"}, {"options.txt", "fov:70"}}) {
      EXPECT_EQ(content_of(pack2 / path), content);
      EXPECT_FALSE(read_only(pack2 / path));
      EXPECT_EQ(checked_stat(pack2 / path).links, 1u);
      EXPECT_FALSE(fs::exists(copy_tmp_path(pack2 / path)));
    }
  }
}

}  // namespace
}  // namespace ozo
