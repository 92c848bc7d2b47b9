// Processes as Windows runs them: the game's handle and a detached start.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/win_child.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcessHandleWin, GivesTheExitCodeAndTerminates) {
  test::TempDir dir;
  auto done = test::start_child(dir.path(), "exit-code", "37");
  ASSERT_TRUE(done.has_value()) << done.error().text();
  // The bounded wait comes first, so a child that hangs fails here instead of blocking wait()
  // below.
  ASSERT_TRUE(done->wait_ended(60s));
  auto exit = done->wait();
  ASSERT_TRUE(exit.has_value()) << exit.error().text();
  EXPECT_EQ(exit->code, 37);

  // A second handle (the watcher's) sees the same end; kill() ends it at once.
  auto running = test::start_child(dir.path(), "sleep", "60");
  ASSERT_TRUE(running.has_value()) << running.error().text();
  // Taken before the kill, so the second handle has to learn of an end caused through the first.
  auto watcher = running->duplicate();
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text();
  // Two layers: the outer one says the query worked, the inner one holds an exit only once the
  // process has ended.
  auto early = running->try_wait();
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(early->has_value()) << "still running";
  running->kill();
  EXPECT_TRUE(watcher->wait_ended(30s));
  auto killed = running->wait();
  ASSERT_TRUE(killed.has_value()) << killed.error().text();
  EXPECT_NE(killed->code, std::optional<int>(0));
}

TEST(ProcessHandleWin, DetachedProcessOutlivesItsParent) {
  test::TempDir dir;
  // The sleeper is started by the child, not by this test, so its process id has to travel through
  // a file.
  const fs::path pid_file = dir / "sleeper.pid";
  // u8string() yields char8_t in C++20, so the bytes are copied into a plain string for the
  // argument.
  const auto pid_text = pid_file.u8string();
  auto parent = test::start_child(dir.path(), "start-detached", std::string(pid_text.begin(), pid_text.end()));
  ASSERT_TRUE(parent.has_value()) << parent.error().text();
  auto parent_exit = parent->wait();
  ASSERT_TRUE(parent_exit.has_value());
  ASSERT_EQ(parent_exit->code, 0) << "the parent could not start the sleeper";

  std::uint32_t pid = 0;
  // If the file cannot be opened or holds no number, pid is 0 and the next check catches it.
  std::ifstream(pid_file) >> pid;
  ASSERT_NE(pid, 0u);
  auto sleeper = ProcessHandle::open(pid);
  ASSERT_TRUE(sleeper.has_value()) << sleeper.error().text();
  // Its parent is gone; it runs on.
  EXPECT_FALSE(sleeper->wait_ended(500ms));
  // The sleeper would otherwise outlive the test as well.
  sleeper->kill();
  EXPECT_TRUE(sleeper->wait_ended(30s));
}

}  // namespace
}  // namespace ozo
