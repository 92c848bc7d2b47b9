/*
 * Checks the log path of an instance, the watcher that brings the launcher window back after a
 * game, and the follower that turns a growing log file into lines. The watcher is called directly
 * with a pid that cannot be opened, so it returns at once. The follower runs on a thread owned by
 * a fixture: tests append bytes to the file, lines come back through a channel, and a shared stop
 * flag or a dropped receiver ends it. Some tests swap real time for a held clock, which has to
 * happen before the thread starts.
 */
#include "launch/game_watchers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/clock.h"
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

TEST(GameLogPath, UnderTheInstanceProfile) {
  EXPECT_EQ(instance_game_log_path(fs::path("/d/instances/x")), fs::path("/d/instances/x/profile/minecraft.log"));
  auto p = game_log_path("abc");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->filename(), "minecraft.log");
  EXPECT_EQ(p->parent_path().filename(), "profile");
  // An id that would climb out of the instances folder yields no path at all.
  EXPECT_FALSE(game_log_path("../x").has_value());
}

TEST(ExitWatcher, UnopenableProcessRestoresAtOnce) {
  auto window = std::make_shared<WatchedWindow>();
  auto repaint = std::make_shared<AnyRepaintCounter>();
  testing::internal::CaptureStderr();
  // In decimal this is 1073741808, the number expected in the message below.
  game_exit_watcher(window, repaint, 0x3ffffff0u);  // above any pid_max
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "watcher: OpenProcess(1073741808) failed\n");
  EXPECT_EQ(window->commands(), kBringBack);
  EXPECT_EQ(repaint->requests, 1);
}

TEST(ExitWatcher, NoWindowStillRepaints) {
  auto window = std::make_shared<WatchedWindow>();
  // With the window absent the watcher's commands are not recorded, yet the repaint request must
  // still go out.
  window->present = false;
  auto repaint = std::make_shared<AnyRepaintCounter>();
  testing::internal::CaptureStderr();
  game_exit_watcher(window, repaint, 0x3ffffff0u);
  // Ends the capture; the text itself is of no interest here.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(window->commands().empty());
  EXPECT_EQ(repaint->requests, 1);

  WindowCommandQueue queue;
  game_exit_watcher(nullptr, nullptr, 0x3ffffff0u);  // nothing to command at all
  queue.command(WindowCommand::Show);                // no window yet: dropped
  queue.set_present(true);
  queue.command(WindowCommand::Raise);
  // Show came before set_present(true) and is lost, so Raise is the sole entry. Taking empties the
  // queue, as the next line confirms.
  EXPECT_EQ(queue.take(), std::vector<WindowCommand>{WindowCommand::Raise});
  EXPECT_TRUE(queue.take().empty());
}

// The follower on its own thread, with short waits.
class Follower : public ::testing::Test {
 protected:
  TempDir tmp;
  // Built from tmp, which therefore has to be declared above it.
  fs::path log = tmp / "profile/minecraft.log";
  // Shared with the follower, which looks at it between waits and returns once it is true.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Read by the thread once it starts, so changes to the limits or the clock must be made before
  // start().
  FollowTiming timing{1000ms, 10ms, 20ms};
  // Null means real time; TearDown() tests for that before moving it.
  std::shared_ptr<FakeClock> clock;
  // Optional so that a test can destroy the receiver while the follower is still running.
  std::optional<Receiver<std::string>> rx;
  std::atomic<bool> done{false};
  std::thread thread;

  // Opens a channel and hands the sending end to the thread. The lambda is mutable because it
  // moves the sender on into the follower, and done turns true only after the follower has
  // returned.
  void start() {
    auto [tx, r] = channel<std::string>();
    rx = std::move(r);
    thread = std::thread([this, tx = std::move(tx)]() mutable {
      follow_file_lines(log, std::move(tx), stop, timing);
      done = true;
    });
  }
  // Raises stop first and then keeps moving a held clock until the follower returns. The join must
  // finish before the fixture goes, since the thread uses its members.
  void TearDown() override {
    stop->store(true);
    // A follower asleep on a held clock wakes only when it moves.
    while (clock && !done) {
      clock->advance(1h);
      std::this_thread::sleep_for(1ms);
    }
    if (thread.joinable()) thread.join();
  }
  // The follower's waits end only when the test moves the clock.
  void on_fake_clock() {
    clock = std::make_shared<FakeClock>();
    clock->hold_sleepers();
    timing.clock = clock;
  }
  // Moves the clock once the follower is asleep.
  void pass_time(std::chrono::milliseconds d) {
    // Advancing before the follower sleeps would be lost on a wait that starts later, so the one
    // sleeper is awaited first.
    ASSERT_TRUE(wait_for([&] { return clock->sleepers() == 1; })) << "the follower never waits";
    clock->advance(d);
  }
  void append(const std::string& bytes) {
    fs::create_directories(log.parent_path());
    // Binary mode keeps \r and \n as written, and the stream closes on return, so the bytes are in
    // the file when append() ends.
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << bytes;
  }
  // Every line that arrives within `limit`, until `n` have come.
  std::vector<std::string> take(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::vector<std::string> out;
    // One deadline covers the whole call, not a fresh wait per line. On a timeout or a closed
    // channel the lines received so far are returned, so callers compare sizes or contents.
    auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto r = rx->recv_until(end);
      if (!r.has_value()) break;
      out.push_back(std::move(*r.value));
    }
    return out;
  }
};

TEST_F(Follower, DeliversWholeLinesOnce) {
  // Writes nothing but creates the file, so the follower finds it on its first look.
  append("");
  start();
  append("first\r\n\nbad\xfe\n");
  append("half of a ");
  // The \r before the line end is dropped, the empty line is delivered as a line, and the invalid
  // byte \xfe becomes U+FFFD, which is EF BF BD in UTF-8. "half of a " has no line end yet and is
  // held back.
  EXPECT_EQ(take(3), (std::vector<std::string>{"first", "", "bad\xEF\xBF\xBD"}));
  // The rest of the line arrives a few passes later.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(rx->try_recv().status, RecvStatus::Empty);
  // Completes the held text: "half of a " and "line" arrive as one line with both \r removed.
  append("line\r\r\n");
  EXPECT_EQ(take(1), std::vector<std::string>{"half of a line"});
}

TEST_F(Follower, StartsOverWhenTheLogIsReplacedByAShorterOne) {
  append("one\ntwo\nthree\n");
  start();
  EXPECT_EQ(take(3).size(), 3u);
  // Gives the follower time to settle at the end of the 14 bytes already read. The replacement has
  // 4 bytes, and a file shorter than the read position makes it start again from the beginning.
  std::this_thread::sleep_for(50ms);
  write_text(log, "new\n");
  EXPECT_EQ(take(1), std::vector<std::string>{"new"});
}

TEST_F(Follower, WaitsForTheFileToAppear) {
  on_fake_clock();
  start();
  // Uses up half of appear_limit one poll at a time, so the follower is still waiting when the
  // file is made.
  for (auto waited = 0ms; waited < timing.appear_limit / 2; waited += timing.appear_poll) pass_time(timing.appear_poll);
  append("late\n");
  // A follower that was awake sees the file at once; one asleep at the next poll.
  std::vector<std::string> got;
  while (got.empty() && !done) {
    if (clock->sleepers() == 1) clock->advance(timing.appear_poll);
    got = take(1, 10ms);
  }
  EXPECT_EQ(got, std::vector<std::string>{"late"});
}

TEST_F(Follower, GivesUpWhenTheFileNeverAppears) {
  timing.appear_limit = 100ms;
  start();
  EXPECT_TRUE(wait_for([&] { return done.load(); }, 3000ms));
}

TEST_F(Follower, StopsWithinAPassWhileTheFileGrows) {
  // On the held clock a pass can only end its wait when the test says so, which makes the number
  // of wakes after stop countable.
  on_fake_clock();
  append("x\n");
  start();
  EXPECT_EQ(take(1), std::vector<std::string>{"x"});
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    while (writing) {
      append("more\n");
      std::this_thread::sleep_for(5ms);
    }
  });
  std::size_t later = 0;
  while (later < 5 && !done) {
    pass_time(timing.pass_wait);
    later += take(5, 10ms).size();
  }
  EXPECT_GE(later, 5u) << "the growing file is read on";
  // stop has to be raised while the follower sleeps, so that the single advance below is the one
  // wake in which it must notice.
  ASSERT_TRUE(wait_for([&] { return clock->sleepers() == 1; }));
  stop->store(true);
  clock->advance(timing.pass_wait);
  // Waking once is enough: another wait would never end on the held clock.
  EXPECT_TRUE(wait_for([&] { return done.load(); }));
  writing = false;
  writer.join();
}

TEST_F(Follower, EndsWhenTheReceiverIsGone) {
  append("a\n");
  start();
  EXPECT_EQ(take(1).size(), 1u);
  // The next line then has nowhere to go. Sending "b" fails and the follower returns although stop
  // is still false.
  rx.reset();
  append("b\n");
  EXPECT_TRUE(wait_for([&] { return done.load(); }, 3000ms));
}

}  // namespace
}  // namespace ozo
