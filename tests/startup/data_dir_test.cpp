/*
 * Checks which folder the program picks for its data and what it carries over from the old
 * per-user layout. The fixture builds a made-up user folder in a temporary directory, passes its
 * paths to resolve_data_root as plain inputs and captures standard error, so a test can compare
 * the chosen folder, the migration messages and the files on disk together. The DataDir tests at
 * the end go through data_dir() instead, which takes its answer from the process environment and
 * keeps it, so the test that needs another environment runs isolated.
 */
#include "startup/data_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/install_location.h"
#include "platform/isolated_run.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Names of the direct children as a set, so comparisons do not depend on directory order. A
// missing folder throws, so a check through this also shows that the folder exists.
std::set<std::string> entry_names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A user folder with the old per-user layout in it.
class DataRoot : public ::testing::Test {
 protected:
  // These accessors compute paths without creating anything; a test that makes no legacy files
  // runs against folders that do not exist.
  fs::path local() const { return tmp_ / "local"; }
  fs::path roaming() const { return tmp_ / "roaming"; }
  // Joined name by name, as the program joins them (Windows shows `\`).
  fs::path legacy_data() const { return local() / "ozo-project" / "launcher" / "data"; }
  // A second place for an old configuration, beside the config.json that may lie in the legacy
  // data folder. The helpers below give the two different texts, so a test can tell which one was
  // carried over.
  fs::path legacy_config() const { return roaming() / "ozo-project" / "launcher" / "config" / "config.json"; }
  fs::path install() const { return tmp_ / "install"; }
  fs::path game_data() const { return install() / "game_data"; }

  // Without the config the legacy folder still exists and holds a pack, which is the case where
  // the roaming configuration has to fill the gap.
  void make_legacy_data(bool with_config = true) {
    if (with_config) write_text(legacy_data() / "config.json", "legacy-data-config");
    write_text(legacy_data() / "instances/main/pack/a.bin", "pack");
  }
  void make_legacy_config() { write_text(legacy_config(), "roaming-config"); }

  // Both environment values and the install location stay unset, so the legacy folder is the
  // answer unless a test adds a stronger rule.
  DataRootInputs inputs() const {
    DataRootInputs in;
    in.local_app_data = local();
    in.roaming_app_data = roaming();
    return in;
  }
  // Only records a location; the folder itself is not created, so game_data() is absent until the
  // migration or the test makes it.
  DataRootInputs with_install() const {
    auto in = inputs();
    in.install_location = install();
    return in;
  }

  // Resolves and returns what the migration wrote to standard error.
  std::string resolve(const DataRootInputs& in, fs::path* out = nullptr) {
    ::testing::internal::CaptureStderr();
    // The capture brackets this one call. gtest allows one standard error capture at a time, so
    // calls to resolve() cannot be nested.
    fs::path got = resolve_data_root(in);
    if (out) *out = got;
    return ::testing::internal::GetCapturedStderr();
  }

  // The messages end in a newline, so expected lines can be joined in order; comparing the whole
  // text for equality also rules out extra output.
  std::string move_line(const fs::path& from, const fs::path& to) {
    return "[ migrate ] " + from.string() + " → " + to.string() + "\n";
  }
  // The source is fixed to the roaming file because that copy is the announced one; a config
  // copied out of the legacy data folder gives no line of this form.
  std::string config_line(const fs::path& to_dir) {
    return "[ migrate ] config " + legacy_config().string() + " → " + (to_dir / "config.json").string() + "\n";
  }

  test::TempDir tmp_;
};

// Nothing exists on disk here, so no migration interferes with the choice. One set of inputs is
// changed a field at a time, from the strongest rule down: data folder variable, root variable,
// recorded location, legacy folder, relative fallback.
TEST_F(DataRoot, RuleOrder) {
  fs::path got;
  auto in = with_install();
  in.game_data_env = (tmp_ / "env").string();
  EXPECT_EQ(resolve(in, &got), "");
  EXPECT_EQ(got, tmp_ / "env");

  in.game_data_env = "";  // empty counts as unset
  resolve(in, &got);
  EXPECT_EQ(got, game_data());

  // OZO_INSTALL_ROOT names the root whose game_data is the data folder; it
  // wins over the recorded location, and OZO_GAME_DATA wins over it.
  in.install_root_env = (tmp_ / "root").string();
  resolve(in, &got);
  EXPECT_EQ(got, tmp_ / "root" / "game_data");
  // The root variable is enough by itself and does not need a recorded location.
  in.install_location.reset();
  resolve(in, &got);
  EXPECT_EQ(got, tmp_ / "root" / "game_data");
  // With both variables empty and no location left, the legacy path is returned even though that
  // folder does not exist.
  in.install_root_env = "";  // empty counts as unset
  resolve(in, &got);
  EXPECT_EQ(got, legacy_data());
  in = with_install();
  in.install_root_env = (tmp_ / "root").string();

  // A relative value is not made absolute, and it still wins over the root variable set just
  // above.
  in.game_data_env = "relative/data";  // taken exactly as given
  resolve(in, &got);
  EXPECT_EQ(got, fs::path("relative/data"));

  EXPECT_EQ(resolve(inputs(), &got), "");
  EXPECT_EQ(got, legacy_data());

  // The legacy path needs both known folders. Losing either the roaming one or both leaves a name
  // relative to the working directory.
  auto no_roaming = inputs();
  no_roaming.roaming_app_data.reset();
  resolve(no_roaming, &got);
  EXPECT_EQ(got, fs::path("ozo-launcher-data"));
  resolve(DataRootInputs{}, &got);
  EXPECT_EQ(got, fs::path("ozo-launcher-data"));
  EXPECT_FALSE(fs::exists(tmp_ / "env")) << "the resolver creates no folder";
}

// The store itself (the registry on Windows) has tests of its own; here the
// file form of it stands in on every system.
TEST_F(DataRoot, InstallLocationComesFromTheStore) {
  // The location is written and read back through the same file and then handed over as an input,
  // so the test does not depend on the file's format.
  const fs::path store = roaming() / "ozo-project" / "registry.json";
  ASSERT_TRUE(write_install_location_to(store, install()));
  auto in = inputs();
  in.install_location = read_install_location_from(store);
  fs::path got;
  resolve(in, &got);
  EXPECT_EQ(got, game_data());
}

// Source and destination are the same folder here. Both configurations exist, so the content check
// shows that the roaming one is not copied over the one in use.
TEST_F(DataRoot, LegacyFolderInPlaceIsNotMigrated) {
  make_legacy_data();
  make_legacy_config();
  fs::path got;
  EXPECT_EQ(resolve(inputs(), &got), "");
  EXPECT_EQ(got, legacy_data());
  EXPECT_EQ(read_text(legacy_data() / "config.json"), "legacy-data-config");
  EXPECT_TRUE(fs::exists(legacy_config()));
}

TEST_F(DataRoot, NewFolderInUseIsLeftAlone) {
  // Either a config.json or something below instances marks a folder as in use, and one of them is
  // enough to stop both the rename and the config copy.
  for (const char* marker : {"config.json", "instances/x"}) {
    SCOPED_TRACE(marker);
    // Each round needs a new folder; otherwise config.json from the first round would still mark
    // it as used in the second.
    test::TempDir env;
    write_text(env / marker, "in use");
    make_legacy_data();
    make_legacy_config();
    auto in = inputs();
    in.game_data_env = env.path().string();
    EXPECT_EQ(resolve(in), "");
    EXPECT_TRUE(fs::exists(legacy_data() / "instances/main/pack/a.bin"));
    // The first path component is what should be at the top level: "instances/x" gives
    // "instances", while "config.json" gives itself.
    EXPECT_EQ(entry_names(env.path()), std::set<std::string>{fs::path(marker).begin()->string()});
  }
}

TEST_F(DataRoot, WholeFolderIsRenamed) {
  make_legacy_data();
  make_legacy_config();
  fs::path got;
  // Exactly one line is expected: the renamed folder brings its own config.json, so no config copy
  // follows.
  EXPECT_EQ(resolve(with_install(), &got), move_line(legacy_data(), game_data()));
  EXPECT_EQ(got, game_data());
  EXPECT_FALSE(fs::exists(legacy_data()));
  EXPECT_EQ(read_text(game_data() / "config.json"), "legacy-data-config");  // no roaming copy over it
  EXPECT_EQ(read_text(game_data() / "instances/main/pack/a.bin"), "pack");
  EXPECT_TRUE(fs::exists(legacy_config())) << "copies leave the source in place";

  // The roaming file is still there to be copied, but config.json in the new folder now marks it
  // as in use.
  EXPECT_EQ(resolve(with_install()), "") << "the next start does nothing";
}

TEST_F(DataRoot, EmptyNewFolderIsReplacedByTheRename) {
  make_legacy_data(/*with_config=*/false);
  make_legacy_config();
  // An empty folder does not count as in use, so the rename may take its place. The moved folder
  // has no config.json, so the roaming copy comes second and its line follows the move line.
  fs::create_directories(game_data());
  EXPECT_EQ(resolve(with_install()), move_line(legacy_data(), game_data()) + config_line(game_data()));
  EXPECT_FALSE(fs::exists(legacy_data()));
  EXPECT_EQ(read_text(game_data() / "instances/main/pack/a.bin"), "pack");
  EXPECT_EQ(read_text(game_data() / "config.json"), "roaming-config");
}

TEST_F(DataRoot, NonEmptyNewFolderKeepsItsFilesAndGetsOnlyTheConfig) {
  make_legacy_data();
  make_legacy_config();
  // This file is no sign of use, yet it rules out replacing the folder by a rename. The packs then
  // stay behind in the legacy folder.
  write_text(game_data() / "notes.txt", "mine");
  // The config comes from the legacy data folder, and that copy is silent.
  EXPECT_EQ(resolve(with_install()), "");
  EXPECT_EQ(entry_names(game_data()), (std::set<std::string>{"config.json", "notes.txt"}));
  EXPECT_EQ(read_text(game_data() / "config.json"), "legacy-data-config");
  EXPECT_TRUE(fs::exists(legacy_data() / "instances/main/pack/a.bin"));
}

TEST_F(DataRoot, NonEmptyNewFolderFallsBackToTheRoamingConfig) {
  make_legacy_data(/*with_config=*/false);
  make_legacy_config();
  write_text(game_data() / "notes.txt", "mine");
  // With no config.json in the legacy data folder the roaming file is the second choice, and this
  // copy is announced.
  EXPECT_EQ(resolve(with_install()), config_line(game_data()));
  EXPECT_EQ(read_text(game_data() / "config.json"), "roaming-config");
  EXPECT_EQ(read_text(game_data() / "notes.txt"), "mine");
}

TEST_F(DataRoot, OnlyTheRoamingConfigExists) {
  make_legacy_config();
  // There is no legacy data folder to rename, so the copy has to create the new folder itself.
  EXPECT_EQ(resolve(with_install()), config_line(game_data()));
  EXPECT_EQ(entry_names(game_data()), std::set<std::string>{"config.json"});
}

TEST_F(DataRoot, FailedConfigCopyIsReported) {
  make_legacy_config();
  // A plain file in the place of a parent folder makes the copy fail whatever rights the test runs
  // with, which a read-only folder would not do for root.
  write_text(tmp_ / "blocker", "a file where a folder should be");
  auto in = inputs();
  in.game_data_env = (tmp_ / "blocker/data").string();
  auto err = resolve(in);
  std::string prefix = "[ migrate ] config copy " + legacy_config().string() + " → " +
                       (tmp_ / "blocker/data" / "config.json").string() + " failed: ";
  // The reason after the prefix depends on the system, so just the start is compared; rfind with
  // position 0 is a starts-with test.
  ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
  // The extra one stands for the newline, so at least one character of reason must lie between
  // prefix and line end.
  EXPECT_GT(err.size(), prefix.size() + 1);
  EXPECT_EQ(err.back(), '\n');
}

TEST_F(DataRoot, NoLegacyLayoutWithoutBothKnownFolders) {
  make_legacy_data();
  make_legacy_config();
  auto in = with_install();
  // Both legacy places are full on disk, but with one known folder unset they are not looked at.
  // The recorded location still decides the root, and nothing is created in it.
  in.roaming_app_data.reset();
  EXPECT_EQ(resolve(in), "");
  EXPECT_FALSE(fs::exists(game_data()));
  EXPECT_TRUE(fs::exists(legacy_data() / "config.json"));
}

TEST_F(DataRoot, DataFolderSetToTheLegacyFolderItself) {
  write_text(legacy_data() / "notes.txt", "mine");  // exists, but neither config nor instances
  auto in = inputs();
  in.game_data_env = legacy_data().string();
  // The folder has no sign of use, so it would qualify for a migration from the legacy folder,
  // which is itself. It must come through without a rename or a message.
  EXPECT_EQ(resolve(in), "");
  EXPECT_EQ(entry_names(legacy_data()), std::set<std::string>{"notes.txt"});
}

TEST_F(DataRoot, CrossVolumeRenameCopiesOnlyTheConfig) {
  // /dev/shm is a tmpfs: a rename into it from the temp folder fails with EXDEV.
  std::error_code ec;
  // (On Windows "/dev/shm" is no absolute path but one on the current drive.)
  if (!fs::path("/dev/shm").is_absolute() || !fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  test::TempDir shm("/dev/shm/ozo-test");  // an absolute prefix replaces the temporary folder
  const fs::path& other = shm.path();
  // An existing /dev/shm does not prove a second file system, so the device numbers decide whether
  // the rename can fail as the test needs.
  auto a = file_status(other), b = file_status(tmp_.path());
  if (!a || !b || a->id.device == b->id.device)
    GTEST_SKIP() << "/dev/shm is on the same file system as the temp folder";

  make_legacy_data();
  make_legacy_config();
  auto in = inputs();
  // Neither level exists yet, so the config copy has to create both after the rename fails.
  in.game_data_env = (other / "nested/data").string();
  fs::path new_dir = other / "nested/data";
  // The move line comes before the attempt and therefore appears even though the rename fails. The
  // reason is built from EXDEV through the same library text instead of being spelled out.
  EXPECT_EQ(resolve(in), move_line(legacy_data(), new_dir) + "[ migrate ] cross-volume (" +
                             std::error_code(EXDEV, std::generic_category()).message() +
                             "); переношу только config, пак до-качается с прогрессом\n");
  EXPECT_EQ(entry_names(new_dir), std::set<std::string>{"config.json"});
  EXPECT_EQ(read_text(new_dir / "config.json"), "legacy-data-config");
  EXPECT_EQ(read_text(legacy_data() / "instances/main/pack/a.bin"), "pack") << "the legacy folder stays";

  // The legacy folder is still there, so it is the copied config.json that keeps the next start
  // from trying the rename again.
  EXPECT_EQ(resolve(in), "") << "the next start finds config.json and does nothing";
}

TEST(DataDir, ResolvedOnceFromTheEnvironment) {
  // The test main points OZO_GAME_DATA at its sandbox.
  const fs::path expected = std::getenv("OZO_GAME_DATA");
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes its own element and the vector does not
  // reallocate, so no lock is needed.
  std::vector<fs::path> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = data_dir(); });
  for (auto& t : threads) t.join();
  for (const auto& p : seen) EXPECT_EQ(p, expected);
  {
    test::ScopedEnv moved("OZO_GAME_DATA", "/elsewhere");
    EXPECT_EQ(data_dir(), expected) << "the value never changes within a process";
  }
  EXPECT_EQ(config_path(), expected / "config.json");
}

// A launcher started with OZO_INSTALL_ROOT (and no OZO_GAME_DATA) works in
// that root, whatever the store records.
TEST(DataDir, InstallRootFromTheEnvironment) {
  // data_dir() keeps its first value for the whole process, so the changed environment needs a run
  // of its own, set up before the first call. Failures come back as strings to be reported outside
  // that run.
  test::run_isolated([]() -> std::vector<std::string> {
    std::vector<std::string> failures;
    const fs::path home = std::getenv("HOME");
    // A recorded location that must lose to the variable; without it the test would not show which
    // of the two wins.
    write_text(home / ".config-x" / "ozo-project" / "registry.json", R"({"InstallLocation": "/recorded"})");
    test::set_env("XDG_CONFIG_HOME", (home / ".config-x").string());
    test::unset_env("OZO_GAME_DATA");
    test::set_env("OZO_INSTALL_ROOT", (home / "root").string());
    OZO_CHECK(failures, data_dir() == home / "root" / "game_data", "data folder " + data_dir().string());
    return failures;
  });
}

TEST(DataDir, InstanceDirAcceptsOnlyOnePlainComponent) {
  const fs::path instances = data_dir() / "instances";
  EXPECT_EQ(instance_dir("main"), instances / "main");
  // Three dots are an ordinary name, unlike one or two, so a check for a leading dot would refuse
  // too much.
  EXPECT_EQ(instance_dir("..."), instances / "...");
  EXPECT_EQ(instance_dir("Сервер 1"), instances / "Сервер 1");
  // Backslash and colon are refused on every system, though Linux allows them in names. The last
  // entry gives its length because a view built from the literal alone would end at the null byte
  // and test the valid name "a".
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\\b"),
                               std::string_view("..\\up"), std::string_view("c:"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(instance_dir(bad)) << "id: " << std::string(bad);
  }
}

}  // namespace
}  // namespace ozo
