// The exit watcher against a real game stand-in (a /bin/sh script).
#include "launch/game_watchers.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "launch/game_process.h"
#include "launch/run_support.h"
#include "launch/watcher_fixtures.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::wait_for;
using test::write_script;
using test::write_text;
using test::AnyRepaintCounter;
using test::kBringBack;
using test::WatchedWindow;

TEST(ExitWatcher, RestoresTheWindowWhenARealGameEnds) {
  TempDir tmp;
  // exec turns the shell into the sleep itself, so the pid being watched is the process that
  // kill() ends and no child of the script outlives it.
  auto java = write_script(tmp / "java", "exec sleep 30\n");
  auto game = spawn_game_process(GameCommand(java, tmp.path()), java, tmp.path(), nullptr);
  ASSERT_TRUE(game.has_value());
  auto window = std::make_shared<WatchedWindow>();
  auto repaint = std::make_shared<AnyRepaintCounter>();
  std::atomic<bool> done{false};
  // The pid is copied into the thread when the lambda is made, so the thread does not touch the
  // game object that the test kills and queries meanwhile.
  std::thread t([&, pid = game->pid()] {
    game_exit_watcher(window, repaint, pid);
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done);
  EXPECT_TRUE(window->commands().empty());

  // Capture starts before the kill, so the watcher's exit line cannot be printed ahead of it.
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
  // The outer value means the query worked, the inner one that the process has ended. The signal
  // can be read here only because the watcher left the exit status uncollected.
  ASSERT_TRUE(exit.has_value() && exit->has_value());
  EXPECT_EQ((*exit)->signal, SIGKILL);
}

}  // namespace
}  // namespace ozo
