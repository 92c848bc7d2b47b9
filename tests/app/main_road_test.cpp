// The whole road of one Play press without a window: a saved session, the
// instance list, the sync from the fake backend, the verification, a real
// JVM running the stand-in game client (on Windows, where no JVM runs, the
// stand-in program), its start-up line and its exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "core/files.h"
#include "launch/launch_fixtures.h"
#include "support/app_harness.h"
#include "launch/run_support.h"
#include "platform/words.h"
#include "support/fake_backend.h"
#include "support/sync_fixtures.h"
#include "support/system_traits.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::AppHarness;
using test::FakeBackend;
using test::PackServer;

// Everything is driven by frames: the test sets play_pressed, runs frames until a condition holds,
// and reads the App's fields between them. The backend, credentials and window are substitutes,
// while the sync, the verification and the child process are the program's own.
TEST(MainRoad, RestoreListPlaySyncVerifyLaunchFollowAndExit) {
  // An empty executable suffix marks a system where the JVM fixtures are used. Elsewhere they are
  // not needed, and client.jar is just a small text that gets synced.
  const bool jvm = kExeSuffix.empty();
  const fs::path java = test::test_java();
  const fs::path jar = test::java_fixture("client.jar");
  if (jvm && (!fs::exists(java) || !fs::exists(jar))) GTEST_SKIP() << "no JDK fixtures";
  auto client_jar = jvm ? read_file(jar) : Result<std::string>(std::string("client"));
  ASSERT_TRUE(client_jar);

  AppHarness h;
  FakeBackend be;
  be.route("HEAD", "/api/health", Answer::status_only(200));
  be.route("HEAD", "/api/launcher/launcher.exe.sha256", Answer::status_only(200));
  be.route("POST", "/api/auth/validate",
           Answer::json(200, R"({"token":"tok-1","uuid":"u-1","minecraft_username":"Steve","display_username":"Стив"})"));
  be.route("GET", "/api/launcher/instances", Answer::json(200, R"([{"id":"alpha","name":"Alpha","mc_version":"1.20.1"}])"));
  be.route("GET", "/api/launcher/instances/alpha/access", Answer::json(200, R"({"play_state":"open"})"));
  be.route("POST", "/api/launcher/play-session", Answer::status_only(204));
  PackServer server(be, "alpha",
                    {{"client.jar", *client_jar}, {"big.bin", test::pack_bytes(400'000, 7)}, {"options.txt", "fov:1"}});
  // A pause in the middle of the big file keeps the download on screen.
  server.fault_next(PackServer::Source::Backend, "big.bin", [](Answer& a) {
    // The body stops for 700 ms after 100,000 of its 400,000 bytes, which leaves many frames in
    // which bytes_done is above zero and the download is unfinished.
    a.stall_after = 100'000;
    a.body_stall = 700ms;
  });
  // With Java already where the sync looks for it, no runtime is downloaded; the backend above has
  // no route for one.
  const fs::path runtime_java = h.data() / "runtime" / (OZO_RUNTIME_TAG "-java17") / "jdk" / kJavaExeRelative;
  fs::create_directories(runtime_java.parent_path());
  fs::path game_program = java;
  if (jvm) {
    fs::create_symlink(java, runtime_java);
  } else {
    test::write_program(fs::path(runtime_java).replace_extension(), {});
    // The client's start-up line names the player it was given.
    game_program = test::write_program(h.tmp / "game", {test::step::arg("[main/INFO]: Setting user: "),
                                                        test::step::sleep(300ms)});
  }
  // A stored token is what lets the App restore a session at start. It differs from the tok-1 that
  // the validation answers with.
  ASSERT_TRUE(h.credentials->write("ozo-launcher", "session-token", "tok-0"));

  AppEnv env = h.env();
  // The child process and the stalled body run in real time, so the App has to as well.
  env.clock = system_clock();
  env.endpoints = {be.base_url()};
  env.make_tray = [](RepaintHandle) { return std::optional<Tray>(Tray{}); };
  // The plan below captures this variable by reference, because env is moved into build_app before
  // an App exists. It is set right after that call, and the plan first runs in a later frame.
  App* app_seen = nullptr;
  std::optional<PlayPhase> phase_at_plan;
  env.launch.plans.vanilla = [&](const fs::path& pack_dir, const fs::path& game_dir, const fs::path&,
                                 const LaunchContext& ctx) {
    // Launching begins and ends within one frame, so the record taken between frames misses it
    // (the indices go from 3 to 5). Only the plan, called in the middle, can see it.
    phase_at_plan = app_seen->play_phase;
    GameCommand cmd(game_program, game_dir);
    if (jvm) {
      cmd.arg("-Dozo.fixture.sleep_ms=300").arg("-cp").arg(path_utf8(pack_dir / "client.jar"));
      cmd.arg("net.minecraft.client.main.Main").arg("--username");
    }
    cmd.arg(ctx.session.minecraft_username);
    return spawn_game_process(std::move(cmd), game_program, game_dir, nullptr);
  };

  auto app = build_app(std::move(env));
  app_seen = app.get();
  ASSERT_TRUE(test::frames_until(*app, [&] { return app->checks_done; }));
  // The start-up checks may not end sooner than 1.5 s after they began, however quickly the
  // backend answers.
  EXPECT_GE(std::chrono::steady_clock::now() - app->checks_started, 1500ms);
  ASSERT_TRUE(app->session);
  EXPECT_EQ(app->page, Page::Home);
  ASSERT_EQ(app->instances.size(), 1u);

  std::vector<PlayPhase> phases;
  // Adds an entry when the kind of phase changes, then keeps overwriting it with newer download
  // progress. Ten frames of downloading thus leave one entry holding the last progress seen, whose
  // byte counts are checked below.
  auto record = [&] {
    if (phases.empty() || phases.back().index() != app->play_phase.index()) phases.push_back(app->play_phase);
    if (auto* d = std::get_if<PlayPhase::Downloading>(&app->play_phase); d && d->progress.bytes_done > 0)
      phases.back() = app->play_phase;
  };
  app->play_pressed = true;
  // An Error ends the wait too, so a failed start is reported with its own text and not as a
  // timeout.
  ASSERT_TRUE(test::frames_until(*app, [&] {
    record();
    return std::holds_alternative<PlayPhase::Playing>(app->play_phase) ||
           std::holds_alternative<PlayPhase::Error>(app->play_phase);
  })) << play_phase_word(app->play_phase);
  ASSERT_TRUE(std::holds_alternative<PlayPhase::Playing>(app->play_phase))
      << std::get<PlayPhase::Error>(app->play_phase).text;

  std::vector<std::size_t> order;
  for (const auto& p : phases) order.push_back(p.index());
  // A verification of a few files may begin and end between two frames.
  std::vector<std::size_t> expected = {1, 2, 3, 5};
  // Index 3 is Verifying; the other phases must appear, and in this order, in either case.
  if (std::find(order.begin(), order.end(), 3) == order.end()) expected = {1, 2, 5};
  EXPECT_EQ(order, expected) << "Connecting, Downloading, Verifying, Playing";
  // Entry 1 is Downloading in both accepted orders; std::get throws if it is anything else.
  auto& download = std::get<PlayPhase::Downloading>(phases[1]).progress;
  EXPECT_EQ(download.bytes_total, server.total_bytes());
  EXPECT_GT(download.bytes_done, 0u);
  EXPECT_EQ(phase_at_plan, PlayPhase(PlayPhase::Launching{}));
  const auto pid = std::get<PlayPhase::Playing>(app->play_phase).pid;
  EXPECT_EQ(app->status_text, "Запущено (pid " + std::to_string(pid) + ")");
  EXPECT_EQ(app->activity_instance, "alpha");
  // A copy of the shared flag: the App drops its own when the game ends, and this one still shows
  // that it was raised first.
  StopFlag heartbeat = app->play_session_stop;
  ASSERT_TRUE(heartbeat);

  // The game's start-up line sets this. The 300 ms sleep in either game keeps the process alive
  // long enough for the window to hide before the exit brings it back.
  ASSERT_TRUE(test::frames_until(*app, [&] { return app->game_ready_seen; }));
  EXPECT_FALSE(app->window_visible);
  EXPECT_EQ(h.window->hide_count(), 1);

  ASSERT_TRUE(test::frames_until(*app, [&] { return !std::holds_alternative<PlayPhase::Playing>(app->play_phase); }));
  EXPECT_EQ(app->play_phase, PlayPhase(PlayPhase::Ready{}));
  EXPECT_EQ(app->status_text, "Minecraft завершён");
  EXPECT_TRUE(app->window_visible);
  auto commands = h.window->taken_commands();
  // Only the first three commands are fixed, since others may follow; the size check guards the
  // range taken from them.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<WindowCommand>(commands.begin(), commands.begin() + 3),
            (std::vector<WindowCommand>{WindowCommand::Restore, WindowCommand::Show, WindowCommand::Raise}));
  EXPECT_TRUE(heartbeat->load());
  EXPECT_FALSE(app->play_session_stop);
  // The game ends before a second heartbeat is due.
  EXPECT_EQ(be.count("POST", "/api/launcher/play-session"), 1u);

  const fs::path profile = h.data() / "instances" / "alpha" / "profile";
  // The line is checked in two places: here in the log file of the game folder, and below in
  // game_log, the App's own copy in memory.
  EXPECT_EQ(test::output_lines(profile / "minecraft.log", "[main/INFO]: Setting user: "),
            std::vector<std::string>{"Steve"});
  EXPECT_TRUE(fs::exists(profile / "options.txt")) << "the pack's files reached the game folder";
  auto line = std::find(app->game_log.begin(), app->game_log.end(), "[main/INFO]: Setting user: Steve");
  EXPECT_NE(line, app->game_log.end());
}

}  // namespace
}  // namespace ozo
