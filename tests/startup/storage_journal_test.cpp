#include "startup/storage_journal.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "platform/install_location.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::write_text;

TEST(StorageJournal, RoundTripAndRecordsThatAreNeverActedOn) {
  const fs::path top = fs::absolute("/");  // "/", or the current drive's root on Windows
  const fs::path old_root = top / "old" / "OZO Launcher";
  const StorageMoveJournal j{.method = StorageMoveJournal::Method::Copy,
                             .phase = StorageMoveJournal::Phase::Copied,
                             .old_root = old_root,
                             .new_root = top / "new place" / "OZO Launcher",
                             .created_new_root = true,
                             .items = {{old_root / "game_data", "game_data"}, {old_root / "bin", "bin"}}};
  auto text = storage_journal_text(j);
  ASSERT_TRUE(text) << text.error().text();
  auto back = parse_storage_journal(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, j);

  // Only absolute folders and the launcher's own names are ever moved or
  // removed on a journal's word.
  const char* bad[] = {
      R"({"method":"move","phase":"moving","old_root":"/a","new_root":"/b","created_new_root":false,"items":[]})",
      R"({"method":"copy","phase":"done","old_root":"/a","new_root":"/b","created_new_root":false,"items":[]})",
      R"({"method":"copy","phase":"moving","old_root":"a","new_root":"/b","created_new_root":false,"items":[]})",
      R"({"method":"copy","phase":"moving","old_root":"/a","new_root":"b","created_new_root":false,"items":[]})",
      R"({"method":"copy","phase":"moving","old_root":"/a","new_root":"/b","created_new_root":false,)"
      R"("items":[{"source":"/a/x","name":"../x"}]})",
      R"({"method":"copy","phase":"moving","old_root":"/a","new_root":"/b","created_new_root":false,)"
      R"("items":[{"source":"a/game_data","name":"game_data"}]})",
      R"({"method":"copy","phase":"moving","old_root":"/a","new_root":"/b","items":[]})",
      "{",
  };
  for (const char* t : bad) EXPECT_FALSE(parse_storage_journal(t)) << t;
}

struct Place {
  test::TempDir tmp{"ozo-journal"};
  fs::path store_file = tmp.path() / "config" / "registry.json";
  StorageJournalStore store{tmp.path() / "config" / "storage-move.json",
                            [this](const fs::path& r) { return write_install_location_to(store_file, r); }};
};

TEST(StorageJournal, NoJournalIsNothingToDoAndAGarbledOneIsDropped) {
  Place p;
  auto none = recover_storage_move(p.store);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, StorageRecovery::Nothing);
  write_text(p.store.file, "{\"method\": ");
  EXPECT_FALSE(recover_storage_move(p.store));
  EXPECT_FALSE(fs::exists(p.store.file));
  EXPECT_EQ(*recover_storage_move(p.store), StorageRecovery::Nothing);
}

// A copy whose source is gone is the only copy left: putting the move back
// never removes it, and the journal stays for a later look.
TEST(StorageJournal, UndoNeverRemovesTheOnlyCopy) {
  Place p;
  const fs::path old_root = p.tmp.path() / "old";
  const fs::path new_root = p.tmp.path() / "new";
  write_text(old_root / "runtime" / "x", "old runtime");
  write_text(new_root / "runtime" / "x", "copied runtime");
  write_text(new_root / "game_data" / "config.json", "the only copy");
  const StorageMoveJournal j{.method = StorageMoveJournal::Method::Copy,
                             .phase = StorageMoveJournal::Phase::Moving,
                             .old_root = old_root,
                             .new_root = new_root,
                             .created_new_root = true,
                             .items = {{old_root / "game_data", "game_data"}, {old_root / "runtime", "runtime"}}};
  ASSERT_TRUE(write_storage_journal(p.store, j));
  EXPECT_FALSE(recover_storage_move(p.store));
  EXPECT_EQ(read_file(new_root / "game_data" / "config.json").value_or(""), "the only copy");
  EXPECT_FALSE(fs::exists(new_root / "runtime"));
  EXPECT_EQ(read_file(old_root / "runtime" / "x").value_or(""), "old runtime");
  EXPECT_TRUE(fs::exists(p.store.file));
}

// The start-up step reads the journal beside the install location and
// records the root a finished move reached.
TEST(StorageJournal, TheStartFindsTheJournalBesideTheInstallLocation) {
  test::TempDir tmp("ozo-journal-start");
  test::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  const fs::path old_root = tmp.path() / "old";
  const fs::path new_root = tmp.path() / "new";
  write_text(new_root / "game_data" / "config.json", "{}");
  auto store = system_storage_journal_store();
  ASSERT_TRUE(store);
  // Where the install location is a file (not the registry), the journal lies beside it.
  if (auto location = install_location_store_path()) EXPECT_EQ(store->file.parent_path(), location->parent_path());
  ASSERT_TRUE(write_storage_journal(*store, {.method = StorageMoveJournal::Method::Rename,
                                             .old_root = old_root,
                                             .new_root = new_root,
                                             .items = {{old_root / "game_data", "game_data"}}}));
  recover_storage_move_at_start();
  EXPECT_EQ(read_install_location(), new_root);
  EXPECT_FALSE(fs::exists(store->file));
}

}  // namespace
}  // namespace ozo
