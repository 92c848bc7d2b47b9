// What only a process of this system shows: a wait that the system refuses,
// and a child that ends as a zombie until it is reaped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/game_follow_fixture.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::GameFollow;
using test::listed;
using test::run_frame;
namespace step = test::step;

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
  run_game("alpha", {step::sleep(300ms)});
  const pid_t pid = static_cast<pid_t>(app->game_process->pid());
  app->instances = {listed("alpha")};
  app->pending_manifest = Manifest{};
  app->launch_game(VerifyReport{});  // a second launch while the first game runs
  EXPECT_FALSE(app->game_process);
  ASSERT_TRUE(test::wait_for([&] { return is_zombie_or_gone(pid); }, 5000ms));
  EXPECT_TRUE(test::wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 5000ms));
}

}  // namespace
}  // namespace ozo
