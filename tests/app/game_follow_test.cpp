#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/app_harness.h"
#include "app/crash_report.h"
#include "launch/launch_fixtures.h"
#include "launch/run_support.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppHarness;
using test::listed;
using test::run_frame;

using test::numbered_lines;

class GameFollow : public ::testing::Test {
 protected:
  AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:9");

  fs::path profile(const std::string& id) const { return h.data() / "instances" / id / "profile"; }

  // A game that runs `script` with its output in the profile's
  // minecraft.log, followed by the App as `launch_game` leaves it.
  void run_game(const std::string& id, const std::string& script) {
    const fs::path game_dir = profile(id);
    fs::create_directories(game_dir);
    const fs::path java = test::write_script(h.tmp / ("game-" + id), script);
    auto game = spawn_game_process(GameCommand(java, game_dir), java, game_dir, nullptr);
    ASSERT_TRUE(game) << game.error().text();
    app->play_phase = PlayPhase::Playing{game->pid()};
    app->game_process.emplace(std::move(*game));
    app->activity_instance = id;
    app->log_follower_stop = make_stop_flag();
    app->play_session_stop = make_stop_flag();
  }

  bool frames_until(const std::function<bool()>& done) {
    return test::frames_until(*app, done, 20000ms, h.clock.get());
  }
};

TEST_F(GameFollow, ACrashShowsTheLogTailAndOpensTheNewerReport) {
  app->instances = {listed("alpha"), listed("beta")};
  app->selected_instance = "beta";  // chosen after the game started
  const fs::path reports = profile("alpha") / "crash-reports";
  const WallTime now = h.clock->wall_now();
  auto report = [&](const char* name, std::chrono::seconds age) {
    test::write_text(reports / name, "crash");
    fs::last_write_time(reports / name, std::chrono::file_clock::from_sys(now - age));
  };
  report("crash-older.txt", 100s);
  report("crash-newer.txt", 10s);
  report("crash-stale.txt", 600s);
  run_game("alpha", "i=1; while [ $i -le 41 ]; do printf 'line %d\\r\\n' $i; i=$((i+1)); done; exit 1\n");
  StopFlag follower = app->log_follower_stop;
  StopFlag heartbeat = app->play_session_stop;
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
  run_game("alpha", "exit 0\n");
  app->game_ready_seen = true;
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<PlayPhase::Ready>(app->play_phase); }));
  EXPECT_EQ(app->status_text, "Minecraft завершён");
  EXPECT_FALSE(app->game_ready_seen);
  EXPECT_FALSE(app->play_session_stop);
  EXPECT_TRUE(h.window->taken_commands().empty()) << "the window was never hidden";
  EXPECT_TRUE(h.opened_texts().empty());
}

TEST_F(GameFollow, AMissingLogGivesThePlaceholderForTheFirstInstance) {
  run_game("main", "rm -f minecraft.log; exit 3\n");
  app->activity_instance.reset();
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<PlayPhase::Error>(app->play_phase); }));
  const std::string text = std::get<PlayPhase::Error>(app->play_phase).text;
  EXPECT_TRUE(text.starts_with("Minecraft упал (код 3)\nЛог: " + (profile("main") / "minecraft.log").string()));
  EXPECT_TRUE(text.ends_with("--- последние строки ---\n<minecraft.log пуст или отсутствует>")) << text;
}

TEST_F(GameFollow, TheProcessIsPolledAtMostEveryFourHundredMilliseconds) {
  run_game("alpha", "exec sleep 30\n");
  run_frame(*app);
  ASSERT_EQ(app->last_exit_poll, h.clock->now());
  const auto first = *app->last_exit_poll;
  h.repaint->clear();
  h.clock->advance(400ms);
  run_frame(*app);
  EXPECT_EQ(app->last_exit_poll, first);
  EXPECT_TRUE(h.repaint->asked_after(300ms));
  h.clock->advance(1ms);
  h.repaint->clear();
  run_frame(*app);
  EXPECT_EQ(app->last_exit_poll, h.clock->now());
  EXPECT_TRUE(h.repaint->asked_after(500ms)) << "still running";
  app->game_process->kill();
}

TEST_F(GameFollow, AFailedWaitLetsTheGameGoAndReportsTheSystemText) {
  // A process that is not our child cannot be waited for.
  auto self = ProcessHandle::open(current_process_id());
  ASSERT_TRUE(self.has_value());
  app->game_process.emplace(std::move(*self));
  app->play_phase = PlayPhase::Playing{static_cast<std::uint32_t>(::getpid())};
  app->log_follower_stop = make_stop_flag();
  app->play_session_stop = make_stop_flag();
  app->game_log_rx = channel<std::string>().second;
  StopFlag heartbeat = app->play_session_stop;
  run_frame(*app);
  EXPECT_EQ(app->play_phase,
            PlayPhase(PlayPhase::Error{"Лаунчер потерял связь с процессом игры. Игра может продолжать работу."}));
  std::ifstream log(app->env.data_dir / "launcher.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("launch failed: wait: No child processes"), std::string::npos) << logged;
  EXPECT_FALSE(app->game_process);
  EXPECT_FALSE(app->log_follower_stop);
  EXPECT_FALSE(app->game_log_rx);
  EXPECT_EQ(app->play_session_stop, heartbeat);
  EXPECT_FALSE(heartbeat->load());
}

// A game the App lets go of while it runs does not stay a zombie once it ends.
bool is_zombie_or_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  auto close = text.rfind(')');
  return close != std::string::npos && text.compare(close + 2, 1, "Z") == 0;
}

TEST_F(GameFollow, AGameThatIsLetGoIsStillReaped) {
  run_game("alpha", "exec sleep 0.3\n");
  const pid_t pid = static_cast<pid_t>(app->game_process->pid());
  app->instances = {listed("alpha")};
  app->pending_manifest = Manifest{};
  app->launch_game(VerifyReport{});  // a second launch while the first game runs
  EXPECT_FALSE(app->game_process);
  ASSERT_TRUE(test::wait_for([&] { return is_zombie_or_gone(pid); }, 5000ms));
  EXPECT_TRUE(test::wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 5000ms));
}

TEST_F(GameFollow, TheFirstGameUpLineHidesTheWindowOnce) {
  auto [tx, rx] = channel<std::string>();
  app->game_log_rx = std::move(rx);
  app->tray = Tray{};
  tx.send("[main/INFO]: Loading");
  tx.send("[main/INFO]: Setting user: Steve");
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
