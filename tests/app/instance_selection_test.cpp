/*
 * Checks how a selected id is resolved against an instance list and how a choice reaches both the
 * in-memory Config and config.json. The persist tests pass their own path inside a temporary
 * folder. The select_instance tests pass no path, so they build a ConfigFileGuard first, which
 * clears the process's own config_path() and must outlive both the call and the reading back. Save
 * failures are judged by the status string alone.
 */
#include "app/instance_selection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/instances.h"
#include "core/files.h"
#include "startup/data_dir.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

using Entry = InstanceInfo;

// Sets only the id and the name; the other fields keep their defaults, as the resolve rules are
// told apart by these two.
Entry entry(std::string id, std::string name) {
  Entry e;
  e.id = std::move(id);
  e.name = std::move(name);
  return e;
}

TEST(InstanceSelection, ResolveRules) {
  // Two entries share the id beta, so a resolved id alone cannot show which one was found; the
  // names 2 and 3 can.
  const std::vector<Entry> list = {entry("alpha", "1"), entry("beta", "2"), entry("beta", "3")};
  struct Case {
    std::optional<std::string> selected;
    std::optional<std::string> resolved;
    std::string name;  // of the entry find_selected_instance gives
  };
  const Case cases[] = {
      {"beta", "beta", "2"},          // listed: kept; the first entry with it
      {std::nullopt, "alpha", "1"},   // nothing selected: the first
      {"gone", "alpha", "1"},         // no longer listed: the first
      {"Beta", "alpha", "1"},         // ids are exact bytes
      {"", "alpha", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_instance_id(list, c.selected), c.resolved) << c.selected.value_or("<none>");
    const Entry* found = find_selected_instance(list, c.selected);
    // ASSERT, not EXPECT: a null must end the test before the next line dereferences it.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, c.name);
  }
  const std::vector<Entry> empty;
  // An empty list has no first entry to fall back on, so a set and an unset selection both come to
  // nothing.
  for (const auto& sel : {std::optional<std::string>("alpha"), std::optional<std::string>()}) {
    EXPECT_FALSE(resolve_instance_id(empty, sel));
    EXPECT_EQ(find_selected_instance(empty, sel), nullptr);
  }
}

nlohmann::json read_json_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return nlohmann::json::parse(in);
}

const TokenSink kNoTokens = [](const std::string&) {};

TEST(PersistConfig, SavesTheAppRecordButKeepsTheUpdatersChannelMark) {
  test::TempDir dir;
  const auto path = dir / "config.json";
  // The updater marked a channel after the App had loaded its copy.
  Config on_disk = default_config();
  on_disk.last_channel = "beta";
  ASSERT_TRUE(save_config_at(path, on_disk));

  // Built from defaults without the mark, so the beta expected at the end has to come from the
  // file already at path.
  Config app = default_config();
  app.selected_instance = "alpha";
  app.background_id = "custom";
  // The text is non-empty so that a successful save that cleared the status would be noticed.
  std::string status = "раньше";
  persist_config_at(path, kNoTokens, app, status);
  EXPECT_EQ(status, "раньше");
  auto saved = read_json_file(path);
  EXPECT_EQ(saved["selected_instance"], "alpha");
  EXPECT_EQ(saved["background_id"], "custom");
  EXPECT_EQ(saved["last_channel"], "beta");
}

TEST(PersistConfig, FailureShowsOnlyTheOutermostMessage) {
  test::TempDir dir;
  // Two ways to fail: a plain file stands where the parent folder belongs, so the folder cannot be
  // made, and a folder stands at config.json itself, so the write cannot replace it.
  ASSERT_TRUE(write_file_atomic(dir / "file", "x"));
  std::filesystem::create_directories(dir / "taken" / "config.json");
  struct Case {
    std::filesystem::path path;
    std::string status;
  };
  const Case cases[] = {
      {dir / "file" / "config.json", "Не удалось сохранить config: create config dir " + (dir / "file").string()},
      {dir / "taken" / "config.json",
       "Не удалось сохранить config: write " + (dir / "taken" / "config.json").string()},
  };
  for (const auto& c : cases) {
    std::string status;
    persist_config_at(c.path, kNoTokens, default_config(), status);
    EXPECT_EQ(status, c.status);
  }
}

// config.json of this test process, moved aside for the test and put back.
class ConfigFileGuard {
 public:
  ConfigFileGuard() : path_(config_path()) {
    // The old contents must be in memory before remove_all below deletes the file.
    if (auto old = read_file(path_)) old_ = *old;
    std::filesystem::create_directories(path_.parent_path());
    std::filesystem::remove_all(path_);
  }
  ~ConfigFileGuard() {
    // FailedSaveKeepsTheSelectionInMemory leaves a folder at this path; it has to go before the
    // old file can be written back.
    std::filesystem::remove_all(path_);
    if (old_) (void)write_file_atomic(path_, *old_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  // Empty when there was no readable file at the start; the destructor then leaves the path
  // absent.
  std::optional<std::string> old_;
};

TEST(SelectInstance, UpdatesAppAndFileAndClearsTheAccessTimer) {
  ConfigFileGuard guard;
  std::optional<std::string> selected = "alpha";
  Config config = default_config();
  config.selected_instance = "alpha";
  // Holds a value from the start, so finding it empty afterwards shows that select_instance reset
  // it.
  std::optional<MonoTime> last_access = MonoTime{};
  std::string status;

  select_instance("beta", selected, config, last_access, status);
  EXPECT_EQ(selected, "beta");
  EXPECT_EQ(config.selected_instance, "beta");
  EXPECT_FALSE(last_access);
  EXPECT_EQ(status, "");
  EXPECT_EQ(read_json_file(guard.path())["selected_instance"], "beta");
}

TEST(SelectInstance, FailedSaveKeepsTheSelectionInMemory) {
  ConfigFileGuard guard;
  std::filesystem::create_directories(guard.path());  // a folder where the file should be
  std::optional<std::string> selected;
  Config config = default_config();
  std::optional<MonoTime> last_access = MonoTime{};
  std::string status;

  select_instance("gamma", selected, config, last_access, status);
  EXPECT_EQ(selected, "gamma");
  EXPECT_EQ(config.selected_instance, "gamma");
  EXPECT_FALSE(last_access);
  EXPECT_EQ(status, "Не удалось сохранить config: write " + guard.path().string());
}

}  // namespace
}  // namespace ozo
