#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/crash_report.h"
#include "app/game_follow_fixture.h"
#include "launch/launch_fixtures.h"
#include "launch/run_support.h"
#include "support/app_harness.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppHarness;
using test::listed;
using test::run_frame;

using test::numbered_lines;
using test::GameFollow;
namespace step = test::step;

TEST_F(GameFollow, ACrashShowsTheLogTailAndOpensTheNewerReport) {
  app->instances = {listed("alpha"), listed("beta")};
  // The report and log must come from alpha, the instance that was started, and not from the
  // current selection.
  app->selected_instance = "beta";  // chosen after the game started
  const fs::path reports = profile("alpha") / "crash-reports";
  const WallTime now = h.clock->wall_now();
  auto report = [&](const char* name, std::chrono::seconds age) {
    test::write_text(reports / name, "crash");
    // Ages count back from the harness clock, not the real one, so the reports keep fixed ages
    // relative to that time.
    fs::last_write_time(reports / name, std::chrono::file_clock::from_sys(now - age));
  };
  report("crash-older.txt", 100s);
  report("crash-newer.txt", 10s);
  report("crash-stale.txt", 600s);
  std::vector<test::ProgramStep> game;
  for (int i = 1; i <= 41; ++i) game.push_back(step::out("line " + std::to_string(i) + "\r\n"));
  game.push_back(step::exit(1));
  run_game("alpha", game);
  // Copies of both flags are kept so they can be checked after the game has ended, when the App no
  // longer holds its process.
  StopFlag follower = app->log_follower_stop;
  StopFlag heartbeat = app->play_session_stop;
  // Starts hidden, so the crash has to bring the window back.
  app->window_visible = false;

  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<PlayPhase::Error>(app->play_phase); }));
  const fs::path log = profile("alpha") / "minecraft.log";
  EXPECT_EQ(std::get<PlayPhase::Error>(app->play_phase).text,
            "Minecraft упал (код 1)\nЛог: " + log.string() + "\n\n--- последние строки ---\n" +
                numbered_lines(2, 40) + "line 41");
  EXPECT_EQ(h.opened_texts(), std::vector<std::string>{(reports / "crash-newer.txt").string()});
  EXPECT_FALSE(app->game_process);
  EXPECT_TRUE(follower->load());
  EXPECT_TRUE(heartbeat->load());
  EXPECT_TRUE(app->window_visible);
  EXPECT_EQ(h.window->taken_commands(),
            (std::vector<WindowCommand>{WindowCommand::Restore, WindowCommand::Show, WindowCommand::Raise}));
}

TEST_F(GameFollow, ANormalExitReturnsToReady) {
  app->instances = {listed("alpha")};
  run_game("alpha", {step::exit(0)});
  // Set beforehand so that the reset on exit can be seen.
  app->game_ready_seen = true;
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<PlayPhase::Ready>(app->play_phase); }));
  EXPECT_EQ(app->status_text, "Minecraft завершён");
  EXPECT_FALSE(app->game_ready_seen);
  EXPECT_FALSE(app->play_session_stop);
  EXPECT_TRUE(h.window->taken_commands().empty()) << "the window was never hidden";
  EXPECT_TRUE(h.opened_texts().empty());
}

TEST_F(GameFollow, AMissingLogGivesThePlaceholderForTheFirstInstance) {
  // The program deletes its own log before it exits, so the tail has nothing to read and the
  // placeholder takes its place.
  run_game("main", {step::remove("minecraft.log"), step::exit(3)});
  // Without an activity instance the App has to fall back, and the log path in the error shows
  // that it uses "main".
  app->activity_instance.reset();
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<PlayPhase::Error>(app->play_phase); }));
  const std::string text = std::get<PlayPhase::Error>(app->play_phase).text;
  EXPECT_TRUE(text.starts_with("Minecraft упал (код 3)\nЛог: " + (profile("main") / "minecraft.log").string()));
  EXPECT_TRUE(text.ends_with("--- последние строки ---\n<minecraft.log пуст или отсутствует>")) << text;
}

TEST_F(GameFollow, TheProcessIsPolledAtMostEveryFourHundredMilliseconds) {
  run_game("alpha", {step::sleep(30s)});
  run_frame(*app);
  ASSERT_EQ(app->last_exit_poll, h.clock->now());
  const auto first = *app->last_exit_poll;
  h.repaint->clear();
  // The limit is exclusive: at exactly 400 ms the last poll time stays as it was, and 1 ms more
  // lets the next poll through.
  h.clock->advance(400ms);
  run_frame(*app);
  EXPECT_EQ(app->last_exit_poll, first);
  EXPECT_TRUE(h.repaint->asked_after(300ms));
  h.clock->advance(1ms);
  h.repaint->clear();
  run_frame(*app);
  EXPECT_EQ(app->last_exit_poll, h.clock->now());
  EXPECT_TRUE(h.repaint->asked_after(500ms)) << "still running";
  // Ends the program, which would otherwise sleep on for up to 30 seconds.
  app->game_process->kill();
}

TEST_F(GameFollow, TheFirstGameUpLineHidesTheWindowOnce) {
  auto [tx, rx] = channel<std::string>();
  app->game_log_rx = std::move(rx);
  app->tray = Tray{};
  tx.send("[main/INFO]: Loading");
  tx.send("[main/INFO]: Setting user: Steve");
  // All three lines wait in the channel and are taken by one frame. However many of them say the
  // game is up, the window is hidden once, and later lines don't hide it again.
  tx.send("[Render thread/INFO]: OpenAL initialized on device x");
  run_frame(*app);
  EXPECT_TRUE(app->game_ready_seen);
  EXPECT_FALSE(app->window_visible);
  EXPECT_EQ(h.window->hide_count(), 1);
  tx.send("Stopping worker threads");
  run_frame(*app);
  EXPECT_EQ(h.window->hide_count(), 1);
  EXPECT_EQ(app->game_log.size(), 4u);

  // Without a tray the window is only minimised and counts as visible.
  App no_tray(h.env());
  auto [tx2, rx2] = channel<std::string>();
  no_tray.game_log_rx = std::move(rx2);
  tx2.send("Setting user: Steve");
  run_frame(no_tray);
  EXPECT_TRUE(no_tray.window_visible);
  EXPECT_EQ(h.window->taken_viewport(), std::vector<ViewportCommand>{viewport_commands::Minimise{}});

  // Markers are case-sensitive.
  App quiet(h.env());
  auto [tx3, rx3] = channel<std::string>();
  quiet.game_log_rx = std::move(rx3);
  tx3.send("setting user: steve");
  h.repaint->clear();
  run_frame(quiet);
  EXPECT_FALSE(quiet.game_ready_seen);
  run_frame(quiet);
  EXPECT_TRUE(h.repaint->asked_after(200ms)) << "no line in this frame";
  // Dropping the sender closes the channel. The next frame notices and lets go of the receiver.
  tx3.reset();
  run_frame(quiet);
  EXPECT_FALSE(quiet.game_log_rx);
}

TEST_F(GameFollow, TheLogKeepsTheLastSixHundredLines) {
  auto [tx, rx] = channel<std::string>();
  app->game_log_rx = std::move(rx);
  for (int i = 1; i <= 700; ++i) tx.send("line " + std::to_string(i));
  run_frame(*app);
  ASSERT_EQ(app->game_log.size(), 600u);
  EXPECT_EQ(app->game_log.front(), "line 101");
  EXPECT_EQ(app->game_log.back(), "line 700");
  tx.send("line 701");
  run_frame(*app);
  EXPECT_EQ(app->game_log.size(), 600u);
  EXPECT_EQ(app->game_log.front(), "line 102");
}

}  // namespace
}  // namespace ozo
