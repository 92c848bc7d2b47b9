// The exit watcher against a real game stand-in (a /bin/sh script).
#include "launch/game_watchers.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "launch/game_process.h"
#include "launch/run_support.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::wait_for;
using test::write_script;
using test::write_text;

class RecordingWindow final : public LauncherWindow {
 public:
  bool present = true;
  std::mutex mu;
  std::vector<WindowCommand> seen;
  bool exists() const override { return present; }
  void command(WindowCommand c) override {
    std::lock_guard l(mu);
    seen.push_back(c);
  }
  std::vector<WindowCommand> commands() {
    std::lock_guard l(mu);
    return seen;
  }
};

class CountingRepaint final : public Repaint {
 public:
  std::atomic<int> requests{0};
  void request() override { ++requests; }
  void request_after(std::chrono::milliseconds) override { ++requests; }
};

const std::vector<WindowCommand> kBringBack = {WindowCommand::Restore, WindowCommand::Show, WindowCommand::Raise};

TEST(ExitWatcher, RestoresTheWindowWhenARealGameEnds) {
  TempDir tmp;
  auto java = write_script(tmp / "java", "exec sleep 30\n");
  auto game = spawn_game_process(GameCommand(java, tmp.path()), java, tmp.path(), nullptr);
  ASSERT_TRUE(game.has_value());
  auto window = std::make_shared<RecordingWindow>();
  auto repaint = std::make_shared<CountingRepaint>();
  std::atomic<bool> done{false};
  std::thread t([&, pid = game->pid()] {
    game_exit_watcher(window, repaint, pid);
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done);
  EXPECT_TRUE(window->commands().empty());

  testing::internal::CaptureStderr();
  game->kill();
  ASSERT_TRUE(wait_for([&] { return done.load(); }, 5000ms));
  t.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "watcher: pid " + std::to_string(game->pid()) + " exited (WaitForSingleObject ret=0)\n");
  EXPECT_EQ(window->commands(), kBringBack);
  EXPECT_EQ(repaint->requests, 1);
  // The watcher does not reap: the job loop still reads the exit.
  auto exit = game->try_wait();
  ASSERT_TRUE(exit.has_value() && exit->has_value());
  EXPECT_EQ((*exit)->signal, SIGKILL);
}

}  // namespace
}  // namespace ozo
