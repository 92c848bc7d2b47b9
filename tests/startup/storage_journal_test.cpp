#include "startup/storage_journal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "platform/install_location.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_files.h"
#include "support/undeletable_file.h"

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

// An old folder that cannot go yet (a file in it that cannot be deleted)
// stays on record: each start tries again without waiting for it, and the
// record goes with the folder.
TEST(StorageJournal, LeftoversAreTriedAgainAtEachStartUntilGone) {
  Place p;
  const fs::path old_root = p.tmp.path() / "old";
  const fs::path new_root = p.tmp.path() / "new";
  write_text(new_root / "game_data" / "config.json", "{}");
  write_text(old_root / "game_data" / "config.json", "{}");
  write_text(old_root / "game_data" / "logs" / "held.log", "x");
  test::UndeletableFile held(old_root / "game_data" / "logs" / "held.log");
  if (!held.made()) GTEST_SKIP() << "no file here can be made undeletable";
  const StorageMoveJournal j{.method = StorageMoveJournal::Method::Copy,
                             .phase = StorageMoveJournal::Phase::Copied,
                             .old_root = old_root,
                             .new_root = new_root,
                             .created_new_root = true,
                             .items = {{old_root / "game_data", "game_data"}}};
  ASSERT_TRUE(write_storage_journal(p.store, j));

  for (StorageRecovery expected : {StorageRecovery::Finished, StorageRecovery::LeftoversKept,
                                   StorageRecovery::LeftoversKept}) {
    auto recovered = recover_storage_move(p.store);
    ASSERT_TRUE(recovered) << recovered.error().text();
    EXPECT_EQ(*recovered, expected);
    EXPECT_EQ(read_install_location_from(p.store_file), new_root);
    auto kept = read_storage_journal(p.store);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->phase, StorageMoveJournal::Phase::Leftovers);
    EXPECT_EQ((*kept)->leftovers, std::vector<fs::path>{old_root / "game_data"});
    EXPECT_FALSE(fs::exists(old_root / "game_data" / "config.json")) << "what can go, goes";
  }
  // The file is let go (the program holding it ended): the next start
  // removes the rest and the record.
  held.release();
  auto recovered = recover_storage_move(p.store);
  ASSERT_TRUE(recovered) << recovered.error().text();
  EXPECT_EQ(*recovered, StorageRecovery::LeftoversGone);
  EXPECT_FALSE(fs::exists(old_root));
  EXPECT_FALSE(fs::exists(p.store.file));
  EXPECT_EQ(read_install_location_from(p.store_file), new_root);
  EXPECT_EQ(read_file(new_root / "game_data" / "config.json").value_or(""), "{}");
}

// Leftovers name only the launcher's own folders by absolute paths; a
// journal of an earlier build has none.
TEST(StorageJournal, LeftoversRoundTripAndOnlyTheLaunchersFoldersAreAccepted) {
  const fs::path top = fs::absolute("/");
  StorageMoveJournal j{.method = StorageMoveJournal::Method::Copy,
                       .phase = StorageMoveJournal::Phase::Leftovers,
                       .old_root = top / "old",
                       .new_root = top / "new",
                       .leftovers = {top / "old" / "game_data", top / "older" / "bin"}};
  auto text = storage_journal_text(j);
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_storage_journal(*text), j);
  auto doc = nlohmann::json::parse(*text);
  doc.erase("leftovers");
  EXPECT_TRUE(parse_storage_journal(doc.dump())) << "no leftovers key";
  for (const std::string& bad : {std::string("game_data"), path_utf8(top / "a" / "Documents"),
                                 path_utf8(top / "a" / "game_data" / "..")}) {
    doc["leftovers"] = nlohmann::json::array({bad});
    EXPECT_FALSE(parse_storage_journal(doc.dump())) << bad;
  }
}

// A save of the journal cut short leaves a temporary file beside it; the
// next start removes it and nothing else.
TEST(StorageJournal, TheStartRemovesTemporaryFilesOfCutSaves) {
  Place p;
  const fs::path dir = p.store.file.parent_path();
  fs::create_directories(dir);
  const std::string name = p.store.file.filename().string();
  for (const std::string& leftover : {name + ".tmp-a1B2c3", name + ".tmp-4242-1234567-0"}) write_text(dir / leftover, "{");
  write_text(dir / "registry.json.tmp-a1B2c3", "someone else's");
  write_text(dir / (name + ".tmp"), "not ours either");
  auto none = recover_storage_move(p.store);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, StorageRecovery::Nothing);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{name + ".tmp", "registry.json.tmp-a1B2c3"}));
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
