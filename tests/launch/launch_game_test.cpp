/*
 * Drives the step after verification from end to end over a temporary data folder. A report with
 * bad files leads to a repair: damaged copies are removed from the pack, the shared pool and other
 * instances, an error text is shown and nothing starts. An empty report leads to a launch: the
 * game folder is prepared, a plan chosen by loader type starts the process, and its watcher and
 * log follower are attached. The plans are replaced by recorders whose outcome each test sets, and
 * the results are read back from the fixture's fields.
 */
#include "launch/launch_game.h"

#include <gtest/gtest.h>

#include <csignal>

#include "core/files.h"
#include "launch/game_dir.h"
#include "launch/run_support.h"
#include "launch/watcher_fixtures.h"
#include "platform/process.h"
#include "platform/words.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"
#include "sync/pool.h"
#include "core/sha256.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempDir;
using test::wait_for;
using test::WatchedWindow;
using test::write_text;

// What a plan was called with, copied out of the launch context so that it can be compared after
// the launch has returned.
struct PlanCall {
  std::string plan;
  fs::path pack, game, assets;
  std::string instance_id, token, loader_type;
};

// An App's worth of launch fields over a temporary data folder.
class LaunchGame : public ::testing::Test {
 protected:
  TempDir tmp;
  // Depends on tmp, so it must stay below it. The folder itself is not created here; tests make
  // the parts they need.
  fs::path data = tmp / "data";
  // The manifest waiting to be launched. A launch uses it up whether it succeeds or fails, so a
  // test that launches twice must set it again.
  std::optional<Manifest> pending = Manifest{};
  std::optional<Session> session = Session{"tok-0123456789", "uuid-1", "Steve", "Стив"};
  std::vector<InstanceInfo> list;
  std::optional<std::string> selected = "alpha";
  std::optional<std::string> play_id;
  Config config;
  PlayPhase phase = PlayPhase::Verifying{};
  std::string status;
  std::optional<GameProcess> game;
  std::optional<Receiver<std::string>> slot;
  std::shared_ptr<std::atomic<bool>> stop;
  // Starts with a line in it, and ready starts true, so that a test can see a successful launch
  // reset both.
  std::deque<std::string> game_log{"old line"};
  bool ready = true;
  std::shared_ptr<WatchedWindow> window = std::make_shared<WatchedWindow>();
  std::vector<PlanCall> calls;
  // What every plan does after recording its call.
  std::function<Result<GameProcess>(const fs::path& game_dir)> run = [](const fs::path&) -> Result<GameProcess> {
    // The default outcome: unless a test replaces run, a launch gets as far as the plan and then
    // fails without starting a process.
    return fail(Error("plan not run"));
  };
  LaunchEnv env;

  void SetUp() override {
    list.push_back(instance("alpha", "Alpha", "mc.example.org"));
    list.push_back(instance("beta", "Beta", ""));
    // Captures this, not run, so the member is looked up when the plan is called and a test may
    // replace it after SetUp().
    auto record = [this](std::string plan, const fs::path& p, const fs::path& g, const fs::path& a,
                         const LaunchContext& ctx) {
      calls.push_back({std::move(plan), p, g, a, ctx.instance_id, ctx.session.token, ctx.manifest.loader.type});
      return run(g);
    };
    env.data_dir = data;
    env.follow_timing = FollowTiming{2000ms, 10ms, 20ms};
    // The plan lambdas copy record, which itself is a local that ends with SetUp().
    env.plans.forge = [=](auto& p, auto& g, auto& a, auto& ctx) { return record("forge", p, g, a, ctx); };
    // The loader name handed over by the launch is kept in the recorded plan name, which is how
    // fabric and quilt are told apart: "fabric:fabric" and "fabric:quilt".
    env.plans.fabric = [=](auto& p, auto& g, auto& a, auto& ctx, std::string_view loader) {
      return record("fabric:" + std::string(loader), p, g, a, ctx);
    };
    env.plans.vanilla = [=](auto& p, auto& g, auto& a, auto& ctx) { return record("vanilla", p, g, a, ctx); };
  }
  void TearDown() override {
    if (game) {
      game->kill();
      (void)game->wait();
    }
    // Tells the log follower of the last launch to return.
    if (stop) stop->store(true);
  }

  static InstanceInfo instance(std::string id, std::string name, std::string addr) {
    InstanceInfo i;
    i.id = std::move(id);
    i.name = std::move(name);
    i.server_addr = std::move(addr);
    return i;
  }
  fs::path pack(const std::string& id = "alpha") { return data / "instances" / id / "pack"; }
  fs::path profile(const std::string& id = "alpha") { return data / "instances" / id / "profile"; }

  // Ties the launch to this fixture's own fields, so phase, game, slot and the rest show its
  // effects afterwards. Built anew for each call because window and the repaint object are passed
  // along with them.
  LaunchAppState state() {
    return LaunchAppState{pending, session, list, selected, play_id, config, phase, status, game, slot, stop,
                          game_log, ready, std::make_shared<NullRepaint>(), window};
  }
  // Gives a recognisable placeholder in any other phase, so a failed comparison shows that no
  // error was set instead of throwing.
  std::string error_text() {
    auto* e = std::get_if<PlayPhase::Error>(&phase);
    return e ? e->text : "<not an error>";
  }
};

// ---- repair ----

class Repair : public LaunchGame {
 protected:
  // A pool entry holding `bytes` under the digest of `good`; read-only as the
  // pool keeps them.
  fs::path pool_entry(const std::string& good, const std::string& bytes) {
    // The name comes from good and the content from bytes. Passing the same text twice makes an
    // intact entry, different texts make a damaged one.
    auto p = pool_entry_path(data, sha256_hex(good));
    write_text(p, bytes);
    EXPECT_EQ(set_file_mode(p, 0444), 0);
    return p;
  }
  // A hard link shares the content with the pool entry, so damage in one shows in both. Removing
  // one name leaves the others in place, so each copy has to be deleted by its own path.
  void link_into(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::create_hard_link(from, to);
  }
  void SetUp() override {
    LaunchGame::SetUp();
    play_id = "alpha";
    // Indexing creates the settings entry. Other instances are searched for damaged copies by
    // these entries, not by the folders on disk.
    config.instances["alpha"];
    config.instances["beta"];
    config.instances["gamma"];
    fs::create_directories(pack());
  }
};

TEST_F(Repair, OneDamagedFileLeavesPackPoolAndLinkedCopiesAndStartsNothing) {
  // Both texts differ in content and length; the damaged one has 10 bytes, the size named in the
  // cross-repair line.
  const std::string good = "good-bytes", bad = "bad-bytes!";
  auto entry = pool_entry(good, bad);  // the damage sits in the shared inode
  link_into(entry, pack() / "mods/a.jar");
  link_into(entry, pack("beta") / "mods/a.jar");
  write_text(pack("gamma") / "mods/a.jar", good);          // its own intact copy
  link_into(entry, pack("delta") / "mods/a.jar");          // no settings entry: not reached
  write_text(pack() / "mods/b.jar", "untouched");

  testing::internal::CaptureStderr();
  // The report gives the path, the digest expected by the manifest and the digest found. The first
  // leads to the pool entry, the second identifies equal damage in other instances.
  launch_game(state(), VerifyReport{{{"mods/a.jar", sha256_hex(good), sha256_hex(bad)}}}, env);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cross-repair: removed 10 bytes from beta\n"
            "verify: bad=1 pack_deleted=1 pool_deleted=1 cross_deleted=1 cross_quarantined=0 delete_errs=0\n");

  EXPECT_EQ(error_text(), "Целостность пака нарушена (sha mismatch). Битые файлы (1) удалены — нажмите Играть, "
                          "лаунчер перекачает их.\n\n  mods/a.jar\n      expected=" +
                              sha256_hex(good) + "\n      got=" + sha256_hex(bad));
  EXPECT_FALSE(fs::exists(pack() / "mods/a.jar"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(pack("beta") / "mods/a.jar"));
  // Gamma's file has the same path but not the digest of the damage, so it survives.
  EXPECT_EQ(read_text(pack("gamma") / "mods/a.jar"), good);
  // Still present although the pool entry is gone, because this link is a name of its own and
  // delta was not searched.
  EXPECT_TRUE(fs::exists(pack("delta") / "mods/a.jar"));
  EXPECT_TRUE(fs::exists(pack() / "mods/b.jar"));

  // A repair ends the attempt before a plan is called: no process, no log channel, no game folder.
  // The manifest is dropped too, so the player has to start over.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(game.has_value());
  EXPECT_FALSE(slot.has_value());
  EXPECT_FALSE(pending.has_value());
  EXPECT_FALSE(fs::exists(profile()));
}

TEST_F(Repair, SevenDamagedFiles) {
  std::vector<BadFile> report;
  // 1: a damaged private copy; its pool entry is intact and stays, and so
  //    does a file of another instance that differs from the damage.
  pool_entry("one", "one");
  // The digest of "ONE" is reported as found. Beta holds the same three bytes and loses its copy,
  // while gamma's "player" has another digest and stays.
  write_text(pack() / "mods/1.jar", "ONE");
  write_text(pack("beta") / "mods/1.jar", "ONE");      // the same damaged bytes
  write_text(pack("gamma") / "mods/1.jar", "player");  // something else
  report.push_back({"mods/1.jar", sha256_hex("one"), sha256_hex("ONE")});
  // 2: size mismatch; the pool key is the digest before " (".
  auto e2 = pool_entry("two-bytes", "tw");
  link_into(e2, pack() / "mods/2.jar");
  // "two-bytes" has 9 bytes and the damaged entry 2. The digest is cut from the text in front of "
  // (9B)" to find the pool entry, and the found value is a marker instead of a digest.
  report.push_back({"mods/2.jar", sha256_hex("two-bytes") + " (9B)", "<size-mismatch:2B>"});
  // 3: no digest: no pool entry is touched.
  write_text(pack() / "config/3.txt", "x");
  // Without an expected digest the file is removed from the pack alone.
  report.push_back({"config/3.txt", "", "<missing>"});
  // 4: already gone from the pack and the pool.
  report.push_back({"mods/4.jar", sha256_hex("four"), "<missing>"});
  // 5-7: damaged and linked from the pool.
  for (int i = 5; i <= 7; ++i) {
    std::string n = std::to_string(i);
    // Three different contents, so each file has its own pool entry and none of them is shared
    // between rows.
    auto e = pool_entry("good" + n, "BAD" + n);
    link_into(e, pack() / ("mods/" + n + ".jar"));
    report.push_back({"mods/" + n + ".jar", sha256_hex("good" + n), sha256_hex("BAD" + n)});
  }
  auto unrelated = pool_entry("unrelated", "unrelated");

  testing::internal::CaptureStderr();
  launch_game(state(), VerifyReport{report}, env);
  // Seven pack deletions include mods/4.jar, so a file that is already gone counts as removed. The
  // pool count is 4: the entries of files 2, 5, 6 and 7. File 1 has an intact entry, file 3 names
  // no digest and file 4 has no entry to delete.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cross-repair: removed 3 bytes from beta\n"
            "verify: bad=7 pack_deleted=7 pool_deleted=4 cross_deleted=1 cross_quarantined=0 delete_errs=0\n");

  std::string list;
  // The shown text lists the first five files of the report in order and sums up the rest, here 7
  // - 5 = 2, in its last line.
  for (int i = 0; i < 5; ++i) {
    if (i) list += "\n  ";
    list += report[i].path + "\n      expected=" + report[i].expected + "\n      got=" + report[i].actual;
  }
  EXPECT_EQ(error_text(), "Целостность пака нарушена (sha mismatch). Битые файлы (7) удалены — нажмите Играть, "
                          "лаунчер перекачает их.\n\n  " +
                              list + "\n  …и ещё 2 поломанных файлов");
  // The entry still matches its own name, so it is kept for the next download to draw on.
  EXPECT_TRUE(fs::exists(pool_entry_path(data, sha256_hex("one"))));
  EXPECT_FALSE(fs::exists(e2));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_FALSE(fs::exists(pack("beta") / "mods/1.jar"));
  EXPECT_EQ(read_text(pack("gamma") / "mods/1.jar"), "player");
  for (const auto& b : report) EXPECT_FALSE(fs::exists(pack() / b.path)) << b.path;
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(game.has_value());
}

TEST_F(Repair, FailedRemovalsAndUnsafePathsBecomeErrorLines) {
  // A folder with something in it cannot be removed like a file, which gives a removal error
  // without changing permissions.
  write_text(pack() / "mods/dir/inner.jar", "x");  // a folder where the file was
  write_text(data / "instances/escape.txt", "outside the pack");
  const std::vector<BadFile> report = {{"../escape.txt", "", "<missing>"}, {"mods/dir", "", "<read-error>"}};
  // Asks the path check for its own wording, so the expected text follows it if that message
  // changes.
  const std::string join_error = safe_manifest_join(pack(), "../escape.txt").error().text();

  testing::internal::CaptureStderr();
  launch_game(state(), VerifyReport{report}, env);
  // Nothing was deleted and both rows count as errors. That also switches the shown text to the
  // variant that lists the failed removals before the damaged files.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "verify: bad=2 pack_deleted=0 pool_deleted=0 cross_deleted=0 cross_quarantined=0 delete_errs=2\n");
  EXPECT_EQ(error_text(),
            "Целостность пака нарушена (sha mismatch). Не удалось удалить часть файлов (2). Закройте Minecraft / "
            "антивирус и попробуйте снова:\n  ../escape.txt: " +
                join_error +
                "\n  mods/dir: Directory not empty\n\n  ../escape.txt\n      expected=\n      got=<missing>\n  "
                "mods/dir\n      expected=\n      got=<read-error>");
  EXPECT_TRUE(fs::exists(data / "instances/escape.txt"));
}

TEST_F(Repair, InstanceFollowsThePlayActivityThenTheSelection) {
  const std::string good = "g", bad = "b";
  // With no play activity the selected instance decides, so beta becomes the repaired pack and
  // alpha is now one of the others that are searched.
  play_id.reset();
  selected = "beta";
  config.instances.erase("gamma");
  // Pool entry, beta's file and alpha's file are one content under three names; the 1 byte in the
  // message is the size of "b".
  auto entry = pool_entry(good, bad);
  link_into(entry, pack("beta") / "x.jar");
  link_into(entry, pack("alpha") / "x.jar");
  testing::internal::CaptureStderr();
  launch_game(state(), VerifyReport{{{"x.jar", sha256_hex(good), sha256_hex(bad)}}}, env);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cross-repair: removed 1 bytes from alpha\n"
            "verify: bad=1 pack_deleted=1 pool_deleted=1 cross_deleted=1 cross_quarantined=0 delete_errs=0\n");
  EXPECT_FALSE(fs::exists(pack("beta") / "x.jar"));
}

// ---- launch ----

TEST_F(LaunchGame, PreparesTheGameFolderAndFollowsARealGame) {
  write_text(pack() / "mods/a.jar", "A");
  write_text(pack() / "config/c.toml", "pack config");
  write_text(pack() / "options.txt", "pack options");
  write_text(pack() / "optionsof.txt", "of");
  // The player already has this file, so the pack's version must not replace it. optionsof.txt
  // exists only in the pack and is copied over.
  write_text(profile() / "options.txt", "player options");
  // Not part of the pack, so preparing the game folder has to remove it.
  write_text(profile() / "mods/stale.jar", "old");
  // Prints two lines for the follower and then stays alive, so the checks below run while the game
  // is still going.
  auto java = test::write_program(tmp / "java", {test::step::out("line one\n[main/INFO]: Setting user: Steve\n"),
                                                 test::step::sleep(30s)});
  // Replaces the failing default with a real process start in the game folder chosen by the
  // launch.
  run = [&](const fs::path& game_dir) {
    return spawn_game_process(GameCommand(java, game_dir), java, game_dir, nullptr);
  };

  launch_game(state(), VerifyReport{}, env);
  // On failure the shown error text is printed, since that is where the launch reports its reason.
  ASSERT_TRUE(game.has_value()) << error_text();
  const auto pid = game->pid();
  EXPECT_EQ(phase, PlayPhase{PlayPhase::Playing{pid}});
  EXPECT_EQ(status, "Запущено (pid " + std::to_string(pid) + ")");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].plan, "vanilla");
  EXPECT_EQ(calls[0].pack, pack());
  EXPECT_EQ(calls[0].game, profile());
  EXPECT_EQ(calls[0].assets, pack() / "assets");
  EXPECT_EQ(calls[0].instance_id, "alpha");
  EXPECT_EQ(calls[0].token, "tok-0123456789");
  EXPECT_FALSE(pending.has_value());

  EXPECT_EQ(read_text(profile() / "mods/a.jar"), "A");
  EXPECT_FALSE(fs::exists(profile() / "mods/stale.jar"));
  EXPECT_EQ(read_text(profile() / "config/c.toml"), "pack config");
  EXPECT_EQ(read_text(profile() / "options.txt"), "player options");
  EXPECT_EQ(read_text(profile() / "optionsof.txt"), "of");
  // The expected bytes come from the same writer with the instance's name and address, so the test
  // need not know the file format.
  ASSERT_TRUE(write_servers_dat(tmp / "expected.dat", "Alpha", "mc.example.org").has_value());
  EXPECT_EQ(read_text(profile() / "servers.dat"), read_text(tmp / "expected.dat"));

  EXPECT_TRUE(game_log.empty());
  EXPECT_FALSE(ready);
  // Both belong to the follower: stop is still false, so it is running, and slot is the receiving
  // end of its lines.
  ASSERT_TRUE(stop && !stop->load());
  ASSERT_TRUE(slot.has_value());
  std::vector<std::string> lines;
  // One deadline for both lines, so a silent follower fails the test after 5 seconds instead of
  // hanging it.
  auto end = std::chrono::steady_clock::now() + 5s;
  while (lines.size() < 2) {
    auto r = slot->recv_until(end);
    if (!r.has_value()) break;
    lines.push_back(*r.value);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"line one", "[main/INFO]: Setting user: Steve"}));

  // The game ends: the watcher brings the window back.
  testing::internal::CaptureStderr();
  game->kill();
  // The commands are sent from the watcher's thread, so they are awaited. Three of them make up a
  // complete return of the window.
  EXPECT_TRUE(wait_for([&] { return window->commands().size() == 3; }));
  // Read only after the commands have arrived, which keeps the watcher's own exit message out of
  // the test output.
  testing::internal::GetCapturedStderr();
  // The watcher leaves the exit status alone, so it can still be collected here.
  auto exit = game->wait();
  ASSERT_TRUE(exit);
#ifndef _WIN32
  EXPECT_EQ(exit->signal, SIGKILL);
#endif
}

TEST_F(LaunchGame, RealJvmThroughTheOrchestration) {
  const fs::path java = OZO_TEST_JAVA;
  const fs::path jar = fs::path(OZO_TEST_FIXTURE_DIR) / "client.jar";
  // Needs a platform whose programs have no file suffix, plus the JDK and the compiled client jar;
  // otherwise the test is skipped, not failed.
  if (!kExeSuffix.empty() || !fs::exists(java) || !fs::exists(jar)) GTEST_SKIP() << "no JDK fixtures";
  fs::create_directories(pack());
  run = [&](const fs::path& game_dir) {
    GameCommand cmd(java, game_dir);
    cmd.arg("-Dozo.fixture.exit=3").arg("-cp").arg(path_utf8(jar)).arg("net.minecraft.client.main.Main");
    cmd.arg("--username").arg("Steve").arg("--accessToken").arg(session->token);
    return spawn_game_process(std::move(cmd), java, game_dir, nullptr);
  };
  launch_game(state(), VerifyReport{}, env);
  ASSERT_TRUE(game.has_value()) << error_text();
  // Waiting for the end first means the log is complete when it is read.
  auto exit = game->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 3);
  std::string log = read_text(profile() / "minecraft.log");
  EXPECT_NE(log.find("ozo-fixture arg=--username\nozo-fixture arg=Steve\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Setting user: Steve"), std::string::npos);
  std::string args = read_text(profile() / "jvm_args.txt");
  // The flag stays visible but its value is masked. The next check makes sure that the token does
  // not appear elsewhere in the file either.
  EXPECT_NE(args.find("  --accessToken\n  ***REDACTED***\n"), std::string::npos);
  EXPECT_EQ(args.find(session->token), std::string::npos);
}

// The general text for failures without a wording of their own; the details go to the launcher's
// log.
const std::string kLaunchFailedText = "Не удалось запустить игру. Подробности — в launcher.log в папке лаунчера.";

// Loader names are matched with their exact case: "Forge" and "NeoForge" fall through to the
// vanilla plan, just like an empty or unknown type. neoforge shares the forge plan, and quilt runs
// the fabric plan under its own name.
TEST_F(LaunchGame, ChoosesThePlanByLoaderType) {
  fs::create_directories(pack());
  const std::pair<const char*, const char*> cases[] = {
      {"forge", "forge"},     {"neoforge", "forge"}, {"fabric", "fabric:fabric"}, {"quilt", "fabric:quilt"},
      {"Forge", "vanilla"},   {"NeoForge", "vanilla"}, {"", "vanilla"},          {"vanilla", "vanilla"},
  };
  for (auto [type, plan] : cases) {
    calls.clear();
    // The launch before has used up the manifest, so each row needs a new one.
    pending = Manifest{};
    pending->loader.type = type;
    launch_game(state(), VerifyReport{}, env);
    ASSERT_EQ(calls.size(), 1u) << type;
    EXPECT_EQ(calls[0].plan, plan) << type;
    EXPECT_EQ(calls[0].loader_type, type);
    // The default run fails inside the plan, so this text also shows that the plan's failure
    // reached the player.
    EXPECT_EQ(error_text(), kLaunchFailedText);
  }
}

TEST_F(LaunchGame, FailuresShowTheirText) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string text;
  };
  const std::string java_text = "Java не найдена (/opt/jre/bin/java). Проверь путь в Настройках.";
  // The configured path is repeated in the Java message. The "spawn" row reaches it through the
  // context around the error, the "no such file" row through the system's message, although its
  // context speaks of reading a version.
  config.java_path = "/opt/jre/bin/java";
  std::vector<Case> cases = {
      {"no manifest", [&] { pending.reset(); }, "Внутренняя ошибка запуска — нажмите «Играть» ещё раз"},
      {"no session", [&] { session.reset(); }, "Сессия пропала"},
      {"no instances", [&] { list.clear(); }, "Нет выбранной версии"},
      {"no pack", [&] { fs::remove_all(pack()); },
       "Файлы сборки не найдены — нажмите «Играть», лаунчер скачает их заново"},
      {"spawn",
       [&] { run = [](auto&) { return fail(Error("program not found").context("spawn java (path: java)")); }; },
       java_text},
      {"no such file",
       [&] { run = [](auto&) { return fail(Error("No such file or directory").context("read version")); }; },
       java_text},
      {"other", [&] { run = [](auto&) { return fail(Error("bad json").context("forge: read profile")); }; },
       kLaunchFailedText},
  };
  for (auto& c : cases) {
    // Puts everything back in working order before arrange() breaks one thing, so rows do not
    // depend on one another. run is reset for the same reason.
    pending = Manifest{};
    session = Session{"t", "u", "n", "d"};
    list = {instance("alpha", "Alpha", "")};
    fs::create_directories(pack());
    run = [](auto&) { return fail(Error("plan not run")); };
    c.arrange();
    launch_game(state(), VerifyReport{}, env);
    EXPECT_EQ(error_text(), c.text) << c.what;
    // The manifest is gone after each failure, including those raised before a plan was called.
    EXPECT_FALSE(pending.has_value()) << c.what;
    EXPECT_FALSE(game.has_value()) << c.what;
  }

  fs::remove_all(profile());
  // A plain file at this path makes creating the folder fail whatever rights the test runs with.
  write_text(profile(), "a file where the game folder goes");
  pending = Manifest{};
  launch_game(state(), VerifyReport{}, env);
  EXPECT_EQ(error_text(), "Не удалось создать папку игры. Проверьте права доступа и свободное место на диске.");

  // What the player no longer reads stays in the launcher's log.
  const std::string log = read_text(data / "launcher.log");
  // The last entry ends at the colon because the system's own reason after it can differ.
  for (const std::string& detail : std::vector<std::string>{"launch failed: internal: lost pending manifest",
                                    "launch failed: pack dir missing: " + path_utf8(pack()),
                                    "launch failed: forge: read profile: bad json",
                                    "launch failed: create game dir " + path_utf8(profile()) + ": "})
    EXPECT_NE(log.find(detail), std::string::npos) << detail;
  EXPECT_EQ(log.find("Сессия пропала"), std::string::npos) << "Russian texts are shown, not logged";
}

// The id is refused before a plan is called, even though the list has an instance by that name.
TEST_F(LaunchGame, AnUnsafeInstanceIdIsNamedInRussian) {
  play_id = "../x";
  list = {instance("../x", "X", "")};
  launch_game(state(), VerifyReport{}, env);
  EXPECT_EQ(error_text(), "Недопустимый идентификатор сервера: ../x");
  EXPECT_TRUE(calls.empty());

  // The same check guards the repair when it is called directly: no file is looked up, and the
  // refusal is reported as an error line for the damaged file.
  const RepairTally t = repair_damaged_files({{"mods/a.jar", "", "<missing>"}}, data, "../x", {});
  EXPECT_EQ(t.errors, std::vector<std::string>{"mods/a.jar: Недопустимый идентификатор сервера: ../x"});
}

TEST_F(LaunchGame, ServersDatIsWrittenOnlyWhenMissing) {
  struct Case {
    const char* what;
    std::string name, addr;
    std::optional<std::string> in_pack, in_game;
    // Empty when the launch must not generate the file; then the player's copy, the pack's copy or
    // no file at all is expected.
    std::optional<std::pair<std::string, std::string>> written;  // expected generated entry
  };
  const Case cases[] = {
      {"generated", "Alpha", "mc.example.org", {}, {}, std::pair{"Alpha", "mc.example.org"}},
      {"empty name uses id", "", "mc.example.org", {}, {}, std::pair{"alpha", "mc.example.org"}},
      {"no address", "Alpha", "", {}, {}, {}},
      {"from pack", "Alpha", "mc.example.org", "pack list", {}, {}},
      {"player's own", "Alpha", "mc.example.org", "pack list", "player list", {}},
  };
  for (const auto& c : cases) {
    // Wipes the whole data folder, since a servers.dat left by the row before would count as the
    // player's own.
    fs::remove_all(data);
    fs::create_directories(pack());
    if (c.in_pack) write_text(pack() / "servers.dat", *c.in_pack);
    if (c.in_game) write_text(profile() / "servers.dat", *c.in_game);
    list = {instance("alpha", c.name, c.addr)};
    pending = Manifest{};
    launch_game(state(), VerifyReport{}, env);
    // The plan fails on purpose. The game folder is prepared before the plan is called, so the
    // file can be checked without a running game.
    ASSERT_EQ(error_text(), kLaunchFailedText) << c.what;
    if (c.written) {
      ASSERT_TRUE(write_servers_dat(tmp / "expected.dat", c.written->first, c.written->second).has_value());
      EXPECT_EQ(read_text(profile() / "servers.dat"), read_text(tmp / "expected.dat")) << c.what;
    } else if (c.in_game) {
      EXPECT_EQ(read_text(profile() / "servers.dat"), *c.in_game) << c.what;
    } else if (c.in_pack) {
      EXPECT_EQ(read_text(profile() / "servers.dat"), *c.in_pack) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(profile() / "servers.dat")) << c.what;
    }
  }
}

TEST_F(LaunchGame, ASecondGameLeavesTheFirstRunning) {
  fs::create_directories(pack());
  fs::create_directories(pack("beta"));
  auto java = test::write_program(tmp / "java", {test::step::sleep(30s)});
  // Each launch starts its own process in its own game folder, so the two games share nothing but
  // the program.
  run = [&](const fs::path& g) { return spawn_game_process(GameCommand(java, g), java, g, nullptr); };
  launch_game(state(), VerifyReport{}, env);
  ASSERT_TRUE(game.has_value());
  const auto first = game->pid();
  // The second launch overwrites game, so a duplicate handle is kept to watch and end the first
  // process afterwards.
  auto first_game = game->handle().duplicate();
  ASSERT_TRUE(first_game) << first_game.error().text();
  // Keeps the first follower's flag alive and visible after the fixture's field is replaced.
  auto first_stop = stop;

  selected = "beta";
  pending = Manifest{};
  launch_game(state(), VerifyReport{}, env);
  ASSERT_TRUE(game.has_value());
  EXPECT_NE(game->pid(), first);
  // A wait of zero only asks whether the process has ended, so false means it is still running.
  EXPECT_FALSE(first_game->wait_ended(0ms)) << "the first game was stopped";
  EXPECT_FALSE(first_stop->load());

  // The first game's watcher still brings the window back when it ends.
  testing::internal::CaptureStderr();
  first_game->kill();
  // The second game is still alive at this point, so these three commands can come only from the
  // first game's watcher. TearDown() ends the second one.
  EXPECT_TRUE(wait_for([&] { return window->commands().size() == 3; }));
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace ozo
