/*
 * Checks how the launcher's config file is saved, loaded, corrected and updated, and how an
 * instance's RAM range is worked out from it. Loading reports no error: a missing or unreadable
 * file gives the defaults, and a readable one with values that are not allowed is corrected and
 * written back. Because a load can write, the tests take a FileStamp before it and compare
 * afterwards. The ConfigFile fixture gives each test its own folder and a sink that records the
 * tokens a load hands over.
 */
#include "backend/stored_config.h"
#include "startup/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "platform/file.h"
#include "startup/data_dir.h"
#include "support/file_checks.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::content_of;
using test::write_text;

// The members that a load forces back to built-in values, exactly as a save writes them. The text
// ends with a comma, so whatever uses it must add another member; it serves both as expected
// output and as the start of a stored file.
std::string builtin_lines() {
  return std::string("  \"jvm_args\": \"") + std::string(kDefaultJvmArgs) + "\",\n" +
         "  \"java_path\": \"java\",\n" + "  \"server_addr\": \"" + std::string(deployment::kGameServer) + "\",\n" +
         "  \"backend_url\": \"" + std::string(deployment::kBackendUrl) + "\",\n" + "  \"auth_url\": \"" +
         std::string(deployment::kBackendUrl) + "/yggdrasil\",\n";
}

// Tells an untouched file from one rewritten with the same bytes, since a rewrite shows in the
// file id or the modification time even when the content is equal.
struct FileStamp {
  std::string bytes;
  FileId id;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp& o) const = default;
};

FileStamp stamp(const fs::path& p) {
  // A file without a status gets a default one, so taking a stamp does not fail by itself.
  const FileStatus st = file_status(p).value_or(FileStatus{});
  return {content_of(p), st.id, st.mtime_ns};
}

class ConfigFile : public ::testing::Test {
 protected:
  test::TempDir dir_{"ozo-config"};
  // The `data` folder does not exist at first; a save has to create it, and a load must not.
  fs::path path_ = dir_ / "data/config.json";
  std::vector<std::string> tokens_;
  // Stands in for the token store: a load passes a stored last_token here instead of keeping it in
  // the config.
  TokenSink sink_ = [this](const std::string& t) { tokens_.push_back(t); };

  Config load() { return load_config_at(path_, sink_); }
  // What save_config writes for `c`, taken from a separate file.
  std::string saved_bytes(const Config& c) {
    fs::path other = dir_ / "expected.json";
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one.
    EXPECT_TRUE(save_config_at(other, c));
    return content_of(other);
  }
};

// Pins the member order, the two-space indent, the missing newline at the end and the unescaped
// UTF-8 text. "alt" comes out before "main" although it was added later, so instances are ordered
// by id.
TEST_F(ConfigFile, SavesExactBytes) {
  Config c = default_config();
  c.ram_gb = 6;
  c.remember_username = "Игрок \"1\"";
  c.selected_instance = "main";
  // An unset limit is written as null, not left out.
  c.instances["main"] = {std::nullopt, 6};
  c.instances["alt"] = {2, 3};
  c.background_id = "custom";
  c.last_channel = "beta";
  c.last_token = "never-written";
  ASSERT_TRUE(save_config_at(path_, c));
  EXPECT_EQ(content_of(path_), "{\n"
                        "  \"ram_gb\": 6,\n"
                        "  \"min_ram_gb\": 4,\n"
                        "  \"max_ram_gb\": 8,\n" +
                            builtin_lines() +
                            "  \"minecraft_jar\": \"client.jar\",\n"
                            "  \"pack_install_dir\": null,\n"
                            "  \"remember_username\": \"Игрок \\\"1\\\"\",\n"
                            "  \"selected_instance\": \"main\",\n"
                            "  \"instances\": {\n"
                            "    \"alt\": {\n"
                            "      \"min_ram_gb\": 2,\n"
                            "      \"max_ram_gb\": 3\n"
                            "    },\n"
                            "    \"main\": {\n"
                            "      \"min_ram_gb\": null,\n"
                            "      \"max_ram_gb\": 6\n"
                            "    }\n"
                            "  },\n"
                            "  \"background_id\": \"custom\",\n"
                            "  \"channel\": \"stable\",\n"
                            "  \"last_channel\": \"beta\"\n"
                            "}");

  // The second save replaces the first file and covers the opposite forms: a set pack folder,
  // absent optionals as null and an empty instances object.
  Config d = default_config();
  d.pack_install_dir = "/games/pack";
  ASSERT_TRUE(save_config_at(path_, d));
  std::string bytes = content_of(path_);
  EXPECT_NE(bytes.find("  \"pack_install_dir\": \"/games/pack\",\n"), std::string::npos);
  EXPECT_NE(bytes.find("  \"remember_username\": null,\n"), std::string::npos);
  EXPECT_NE(bytes.find("  \"instances\": {},\n"), std::string::npos);
  EXPECT_NE(bytes.find("  \"last_channel\": null\n}"), std::string::npos);
  EXPECT_EQ(bytes.find("last_token"), std::string::npos);
}

// 0 and 4294967295 are the ends of the 32-bit range and come back unchanged, so nothing is clamped
// in the file itself; instance_ram does that when the values are used. A different minecraft_jar
// is kept as well, unlike java_path.
TEST_F(ConfigFile, SaveThenLoadGivesTheSameRecordWithoutRewrite) {
  Config c = default_config();
  c.min_ram_gb = 0;
  c.max_ram_gb = 4294967295u;
  c.minecraft_jar = "game.jar";
  c.instances["a"] = {1, std::nullopt};
  c.channel = "beta";
  ASSERT_TRUE(save_config_at(path_, c));
  FileStamp before = stamp(path_);
  EXPECT_EQ(load(), c);
  EXPECT_TRUE(stamp(path_) == before);
}

TEST_F(ConfigFile, MissingOrEmptyFileGivesDefaultsAndWritesNothing) {
  Config c = load();
  EXPECT_EQ(c, default_config());
  EXPECT_FALSE(c.last_channel);
  EXPECT_FALSE(c.selected_instance);
  EXPECT_FALSE(c.remember_username);
  EXPECT_FALSE(fs::exists(path_));
  // Even the parent folder must not appear merely because a load looked for the file.
  EXPECT_FALSE(fs::exists(path_.parent_path()));

  write_text(path_, "{}");
  FileStamp before = stamp(path_);
  // Absent members count as defaults, not as wrong values, so "{}" causes no rewrite.
  EXPECT_EQ(load(), default_config());
  EXPECT_TRUE(stamp(path_) == before);
}

// One stored file per case: whether the load rewrites it and what it returns.
TEST_F(ConfigFile, LoadCorrections) {
  struct Case {
    const char* name;
    std::string body;  // members after `{`
    bool rewritten;
    std::function<void(Config&)> expect;  // applied to the defaults
    std::vector<std::string> tokens = {};
  };
  // A forced member causes a rewrite only when it is present with another value. Foreign keys and
  // an empty last_token are ignored but give no reason to write, so they stay in the file. A
  // last_token with text goes to the sink once and is then removed by the rewrite.
  const std::vector<Case> cases = {
      {"built-in values, custom backdrop and a foreign key", builtin_lines() + R"("background_id":"custom","zz":[1])",
       false, [](Config& c) { c.background_id = "custom"; }},
      {"another java_path is forced back, other values stay",
       R"("java_path":"/opt/evil/java","ram_gb":6,"channel":"beta","selected_instance":"main")", true,
       [](Config& c) {
         c.ram_gb = 6;
         c.channel = "beta";
         c.selected_instance = "main";
       }},
      {"jvm_args", R"("jvm_args":"-Xmx1G")", true, [](Config&) {}},
      {"server_addr", R"("server_addr":"example.org:25565")", true, [](Config&) {}},
      {"backend_url", R"("backend_url":"https://other.example")", true, [](Config&) {}},
      {"auth_url", R"("auth_url":"https://other.example/yggdrasil")", true, [](Config&) {}},
      {"retired backdrop", R"("background_id":"lava")", true, [](Config&) {}},
      {"every retired backdrop", R"("background_id":"forest")", true, [](Config&) {}},
      {"default backdrop", R"("background_id":"smoke")", false, [](Config&) {}},
      {"unknown backdrop stays", R"("background_id":"aurora")", false,
       [](Config& c) { c.background_id = "aurora"; }},
      {"pack_install_dir is cleared", R"("pack_install_dir":"/games")", true, [](Config&) {}},
      {"pack_install_dir null", R"("pack_install_dir":null)", false, [](Config&) {}},
      {"last_token moves to the token store", R"("last_token":"tok-123","ram_gb":5)", true,
       [](Config& c) { c.ram_gb = 5; }, {"tok-123"}},
      {"empty last_token is only dropped", R"("last_token":"")", false, [](Config&) {}},
      {"null optionals are absent", R"("last_channel":null,"remember_username":null)", false, [](Config&) {}},
      {"instances: later id wins, foreign keys skipped",
       R"("instances":{"main":{"min_ram_gb":1},"x":{"max_ram_gb":null,"zz":"a","zz":1},"main":{"max_ram_gb":6}})", false,
       [](Config& c) {
         // The later "main" replaces the earlier one instead of merging with it: {min 1} followed
         // by {max 6} gives no min and a max of 6, not 1 and 6.
         c.instances["main"] = {std::nullopt, 6};
         c.instances["x"] = {};
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tokens_.clear();
    std::string original = "{" + tc.body + "}";
    write_text(path_, original);
    // Taken after the test's own write and before the load, so any difference later on comes from
    // the load.
    FileStamp before = stamp(path_);
    Config expected = default_config();
    tc.expect(expected);

    Config got = load();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(tokens_, tc.tokens);
    if (tc.rewritten) {
      // A corrected file must equal a fresh save of the expected record, which also means that
      // members left out of the stored text are now written in full.
      EXPECT_EQ(content_of(path_), saved_bytes(expected));
      EXPECT_EQ(load(), expected);  // the rewritten file is stable
    } else {
      EXPECT_TRUE(stamp(path_) == before) << content_of(path_);
    }
  }
}

TEST_F(ConfigFile, BrokenFileGivesDefaultsAndStaysUntouched) {
  // Each file would be rewritten if it were readable (java_path differs).
  const std::vector<std::string> broken = {
      R"({"java_path":"x","channel":"a","channel":"b"})",
      R"({"java_path":"x","ram_gb":4.5})",
      R"({"java_path":"x","ram_gb":4.0})",
      R"({"java_path":"x","ram_gb":"4"})",
      R"({"java_path":"x","ram_gb":-1})",
      R"({"java_path":"x","max_ram_gb":4294967296})",
      R"({"java_path":"x","channel":null})",
      R"({"java_path":"x","instances":null})",
      R"({"java_path":"x","instances":{"m":{"min_ram_gb":1,"min_ram_gb":2}}})",
      R"({"java_path":"x","instances":{"m":{"min_ram_gb":1.5}}})",
      R"({"java_path":"x","last_token":"t",})",
      R"({"java_path":"x","last_token":"t"} x)",
      R"({"java_path":"x"}{})",
      "{\"java_path\":\"x\",\"remember_username\":\"\xFF\"}",
      R"(["java"])",
      "",
  };
  // One bad member discards the whole file, so not even valid neighbours survive. Numbers must be
  // written as integers within 32 bits: 4.0 fails, and 4294967296 is one too large. Repeated known
  // members are an error, whereas repeated instance ids and foreign keys are accepted above.
  for (const std::string& body : broken) {
    SCOPED_TRACE(body);
    tokens_.clear();
    write_text(path_, body);
    FileStamp before = stamp(path_);
    EXPECT_EQ(load(), default_config());
    // Some of these files hold a readable last_token before the broken part; it must not reach the
    // sink, so tokens are handed over only once the whole file has parsed.
    EXPECT_TRUE(tokens_.empty());
    EXPECT_TRUE(stamp(path_) == before);
  }
}

// The front of the error chain names the step that failed, and a length of at least 2 shows that
// the underlying cause is kept behind it.
TEST_F(ConfigFile, SaveErrorsNameTheStepAndKeepTheCause) {
  // Folder cannot be created: a file is in the way.
  write_text(dir_ / "blocker", "x");
  auto r = save_config_at(dir_ / "blocker/sub/config.json", default_config());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "create config dir " + (dir_ / "blocker/sub/config.json").parent_path().string());
  EXPECT_GE(r.error().chain().size(), 2u);

  // A path that has no Unicode form (Windows names are UTF-16: none to make).
  if (test::kPathsAreBytes) {
    Config bad = default_config();
    // The byte FF can occur in a POSIX path but never in UTF-8, so the path cannot become a JSON
    // string.
    bad.pack_install_dir = fs::path("/games/\xFF");
    r = save_config_at(path_, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front(), "serialize config");
    EXPECT_GE(r.error().chain().size(), 2u);
    // Turning the config into text comes before any write, so a failure there leaves no file
    // behind.
    EXPECT_FALSE(fs::exists(path_));
  }

  // The target is a folder: the write fails and the folder stays.
  fs::create_directories(path_);
  r = save_config_at(path_, default_config());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "write " + path_.string());
  EXPECT_GE(r.error().chain().size(), 2u);
  EXPECT_TRUE(fs::is_directory(path_));
  // The one entry is the config.json folder itself; a leftover temporary file beside it would make
  // the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1);
}

// Each thread changes a different part of the record. If reading, changing and saving were not one
// step, a thread could save a copy read before the other's change and so undo it.
TEST_F(ConfigFile, ConcurrentUpdatesLoseNoChange) {
  constexpr int kRounds = 40;
  // Holds both threads back until both exist, so that their updates really overlap.
  std::atomic<bool> go{false};
  auto worker = [&](int which) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      auto r = update_config_at(path_, sink_, [&](Config& c) {
        if (which == 0) ++c.ram_gb;
        else c.instances["i" + std::to_string(i)] = {static_cast<std::uint32_t>(i), std::nullopt};
      });
      ASSERT_TRUE(r) << r.error().text();
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  go = true;
  a.join();
  b.join();
  Config c = load();
  // The default of 4 plus 40 increments gives 44, and ids i0 to i39 give 40 instances; a single
  // lost update makes one of the counts too low.
  EXPECT_EQ(c.ram_gb, 4u + kRounds);
  EXPECT_EQ(c.instances.size(), static_cast<std::size_t>(kRounds));
}

TEST_F(ConfigFile, UpdateReadsTheFileAndNestedUseDoesNotDeadlock) {
  Config c = default_config();
  c.channel = "beta";
  ASSERT_TRUE(save_config_at(path_, c));
  // The callback loads and saves the same file while the update is still running, so whatever lock
  // the update holds must let the same thread in again. The outer save comes after the callback,
  // so the test looks only at selected_instance, which is set on the outer record.
  auto r = update_config_at(path_, sink_, [&](Config& cfg) {
    EXPECT_EQ(cfg.channel, "beta");
    // A change that itself loads and saves the same file.
    Config inner = load_config_at(path_, sink_);
    inner.last_channel = "beta";
    ASSERT_TRUE(save_config_at(path_, inner));
    cfg.selected_instance = "main";
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(load().selected_instance, "main");
}

// Uses the calls that take no path, so it works on config_path() and not on the fixture's folder.
// The update must start from the saved 9 and leave 10 behind.
TEST_F(ConfigFile, DefaultPathIsInTheDataFolder) {
  Config c = default_config();
  c.ram_gb = 9;
  ASSERT_TRUE(save_config(c));
  EXPECT_TRUE(fs::exists(config_path()));
  EXPECT_EQ(load_config().ram_gb, 9u);
  auto u = update_config([](Config& cfg) { cfg.ram_gb = 10; });
  ASSERT_TRUE(u);
  EXPECT_EQ(load_config().ram_gb, 10u);
}

// Each limit comes from the instance's entry if set there, otherwise from the globals. The min is
// then raised to at least 1, and the max to at least that min. An entry of {12, unset} with a
// global max of 8 gives 12 and 12; a max of 0 with a min of 4 gives 4 and 4.
TEST(ConfigRam, InstanceRam) {
  struct Case {
    const char* name;
    std::uint32_t global_min, global_max;
    std::optional<InstanceSettings> entry;
    std::string id;
    std::pair<std::uint32_t, std::uint32_t> expected;
  };
  const Case cases[] = {
      {"only max in the entry", 4, 8, InstanceSettings{std::nullopt, 6}, "main", {4, 6}},
      {"another id uses the globals", 4, 8, InstanceSettings{std::nullopt, 6}, "other", {4, 8}},
      {"max below min becomes min", 4, 8, InstanceSettings{10, 6}, "main", {10, 10}},
      {"global min 0 becomes 1", 0, 8, std::nullopt, "main", {1, 8}},
      {"entry min 0 becomes 1", 4, 8, InstanceSettings{0, std::nullopt}, "main", {1, 8}},
      {"max 0 follows min", 4, 0, std::nullopt, "main", {4, 4}},
      {"only min in the entry", 4, 8, InstanceSettings{6, std::nullopt}, "main", {6, 8}},
      {"global max below an entry min", 4, 8, InstanceSettings{12, std::nullopt}, "main", {12, 12}},
      {"largest values", 4294967295u, 4294967295u, std::nullopt, "main", {4294967295u, 4294967295u}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = default_config();
    c.min_ram_gb = tc.global_min;
    c.max_ram_gb = tc.global_max;
    // The entry is stored under "main" whatever id is asked for, which is how the "other" case
    // reaches the globals.
    if (tc.entry) c.instances["main"] = *tc.entry;
    EXPECT_EQ(instance_ram(c, tc.id), tc.expected);
  }
}

}  // namespace
}  // namespace ozo
