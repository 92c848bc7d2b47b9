// A data folder far deeper than Windows' old 260-character limit: Java
// runtime, sync with its stale-file clean-up, verification, repair,
// reinstall and a storage move all work there (the Windows test program runs
// these under Wine; the standard library's folder listings do not take such
// paths there).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/reinstall.h"
#include "core/files.h"
#include "core/write_freeze.h"
#include "launch/launch_game.h"
#include "platform/file.h"
#include "platform/install_location.h"
#include "platform/words.h"
#include "startup/storage_journal.h"
#include "storage/storage_move.h"
#include "support/fake_backend.h"
#include "support/long_folder.h"
#include "support/runtime_fixtures.h"
#include "support/sync_fixtures.h"
#include "support/temp_dir.h"
#include "sync/pool.h"
#include "sync/runtime.h"
#include "sync/sync_run.h"
#include "sync/verify.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// Asks the file layer instead of fs::exists, for the sake of long paths. A status that cannot be
// read counts as absent.
bool present(const fs::path& p) { return file_status(p, false).has_value(); }

// Through the file layer: the standard streams may not open such paths.
void put(const fs::path& p, std::string_view bytes) {
  // A failed ASSERT leaves only this function: the test is marked as failed, but the caller
  // carries on.
  ASSERT_EQ(make_directories(p.parent_path()), 0) << path_utf8(p);
  ASSERT_TRUE(write_file_atomic(p, bytes)) << path_utf8(p);
}

// The stages build on each other and cannot be reordered: the sync fills the pack and the runtime
// and delivers the manifest, verify_pack checks the pack against that manifest, the repair takes
// the verification's bad files, and the wipe removes what is left of both.
TEST(LongDataFolder, RuntimeSyncVerifyRepairAndReinstall) {
  test::TempDir tmp("ozo-long-data");
  const fs::path data = test::long_folder(tmp.path() / "data");
  // The folder alone is past the limit, so each path below it is too. Without this check a shorter
  // folder would let the test pass while proving nothing.
  ASSERT_GT(data.native().size(), 300u);
  const fs::path instance = data / "instances" / "inst";
  const fs::path pack = instance / "pack";
  // It is absent from the server's file list and lies two folders deep, so the clean-up has to
  // remove deeper and old as well as the file.
  put(pack / "old" / "deeper" / "stale.txt", "left from an older pack");

  test::FakeBackend be;
  // The lookups below use kRuntimeTable[1] for this same Java 17 runtime; the tag and the table
  // entry have to agree.
  test::route_runtime_archive(be, std::string(OZO_RUNTIME_TAG) + "-java17", test::make_runtime_zip());
  const std::vector<test::PackFileSpec> files{
      {"mods/a.jar", "aaaa"}, {"config/b.toml", "bb"}, {"saves/c/level.dat", test::pack_bytes(70000, 3)}};
  test::PackServer server(be, "inst", files);

  auto [tx, rx] = channel<SyncEvent>();
  pack_sync_thread(tx, be.base_url(), "inst", pack, std::make_shared<std::atomic<bool>>(false),
                   SyncOptions{.data_dir = data, .clock = nullptr});
  // The loop below ends when no sender is left. If this one were kept, recv would wait forever
  // after the last event.
  tx.reset();
  std::optional<Manifest> manifest;
  std::string failure;
  // Events other than Done and Failed are drained unread. The failure text is kept to explain a
  // missing manifest.
  while (auto e = rx.recv()) {
    if (auto* d = e->get<SyncEvent::Done>()) manifest = d->manifest;
    if (auto* f = e->get<SyncEvent::Failed>()) failure = f->text;
  }
  ASSERT_TRUE(manifest) << failure;

  // The runtime came down, unpacked and moved into place.
  const auto java = find_java_exe(data, kRuntimeTable[1]);
  ASSERT_TRUE(java);
  EXPECT_TRUE(path_within(*java, data / std::string(kRuntimeTable[1].folder))) << path_utf8(*java);
  for (const auto& f : files) EXPECT_EQ(read_file(pack / f.path).value_or("<missing>"), f.data) << f.path;
  EXPECT_FALSE(present(pack / "old")) << "the stale file and its emptied folders go";

  EXPECT_TRUE(verify_pack(pack, manifest->files, 4).empty());
  // The damage keeps the size, four bytes for four (aaaa becomes zzzz), so only a look at the
  // contents can find it. Renaming a new file into place also leaves alone whatever else may be
  // hard-linked to the old a.jar, which writing into it would change.
  ASSERT_TRUE(write_file_atomic(pack / "mods" / "a.jar.new", "zzzz"));
  ASSERT_EQ(remove_file(pack / "mods" / "a.jar"), 0);
  ASSERT_EQ(rename_replace(pack / "mods" / "a.jar.new", pack / "mods" / "a.jar"), 0);
  const VerifyReport report = verify_pack(pack, manifest->files, 4);
  ASSERT_EQ(report.bad_files.size(), 1u);
  EXPECT_EQ(report.bad_files[0].path, "mods/a.jar");
  // The repair only deletes: the damaged file is absent afterwards, not restored.
  const RepairTally tally = repair_damaged_files(report.bad_files, data, "inst", {});
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(tally.errors.empty()) << tally.errors.front();
  EXPECT_EQ(tally.pack_deleted, 1u);
  EXPECT_FALSE(present(pack / "mods" / "a.jar"));

  EXPECT_TRUE(wipe_instance_downloads(data, instance).empty());
  EXPECT_FALSE(present(pack));
  EXPECT_FALSE(present(data / std::string(kRuntimeTable[1].folder)));
  EXPECT_FALSE(find_java_exe(data, kRuntimeTable[1]));
}

TEST(LongDataFolder, StorageMoveCopiesChecksAndRemovesTheOldFolder) {
  test::TempDir tmp("ozo-long-move");
  const fs::path old_root = test::long_folder(tmp.path() / "old") / "OZO Launcher";
  const fs::path data = old_root / "game_data";
  put(data / "config.json", "{}");
  put(data / "pack-pool" / "ab" / "abcdef", "pooled");
  // The mode belongs to the file and not to its name, so the hard link made below is read-only as
  // well.
  ASSERT_EQ(set_file_mode(data / "pack-pool" / "ab" / "abcdef", 0444), 0);
  const fs::path linked = data / "instances" / "x" / "pack" / "mods" / "a.jar";
  ASSERT_EQ(make_directories(linked.parent_path()), 0);
  ASSERT_EQ(hard_link(data / "pack-pool" / "ab" / "abcdef", linked), 0);
  // The runtime lies beside game_data, not inside it: move_storage is given data but has to carry
  // the whole parent folder.
  put(old_root / "runtime" / (std::string(OZO_RUNTIME_TAG) + "-java17") / "jdk" /
                     std::string(kJavaExeRelative),
                 "java");

  const fs::path store = tmp.path() / "config" / "registry.json";
  StorageMoveHooks hooks = system_storage_move_hooks();
  // The location record and the journal go into the temporary folder, so the machine's own are not
  // touched.
  hooks.write_location = [&](const fs::path& r) { return write_install_location_to(store, r); };
  // Both folders lie under tmp, so a truthful answer would normally be that they share a volume.
  hooks.same_volume = [](const fs::path&, const fs::path&) { return false; };  // the copy, not a rename
  std::vector<fs::path> left;
  // Stays empty if the hook is not called or is handed nothing; either way no removal was put off.
  hooks.remove_later = [&](const std::vector<fs::path>& leftovers) { left = leftovers; };
  hooks.journal_file = tmp.path() / "config" / "storage-move.json";

  const fs::path picked = test::long_folder(tmp.path() / "new");
  auto [tx, rx] = channel<StorageMoveState>();
  auto moved = move_storage(data, picked, tx, hooks);
  // Comes before the ASSERT, which may leave the test: a freeze still in force would reach the
  // tests that follow in this process.
  thaw_writes();
  ASSERT_TRUE(moved) << moved.error().text();
  // The result is the new root, a folder made inside the picked one, and not the picked folder or
  // game_data.
  EXPECT_EQ(*moved, picked / "OZO Launcher");
  EXPECT_EQ(read_file(*moved / "game_data" / "config.json").value_or(""), "{}");
  EXPECT_EQ(read_file(*moved / "game_data" / "instances" / "x" / "pack" / "mods" / "a.jar").value_or(""), "pooled");
  EXPECT_TRUE(present(*moved / "runtime" / (std::string(OZO_RUNTIME_TAG) + "-java17") / "jdk" /
                      std::string(kJavaExeRelative)));
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(present(old_root)) << "the old folder goes whole, its read-only pool entry too";
}

}  // namespace
}  // namespace ozo
