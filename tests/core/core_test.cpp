/*
 * Tests the shared basics: channels between threads, error texts, named threads and their
 * shutdown, atomic file writes and UTF-8 handling. Channel results depend on who still holds an
 * end: a receiver sees Disconnected only after the last sender is gone and the queue is empty.
 * Thread tests use channels, joins or atomics to learn what a worker did, and the shutdown test
 * runs in a child process because it cannot be undone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/error.h"
#include "core/files.h"
#include "core/thread.h"
#include "core/utf8_text.h"
#include "platform/file.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManySendersThenDisconnect) {
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    // Each thread gets its own copy of the sender, which is gone once the thread has been joined.
    // Only the original tx then keeps the channel open.
    ts.emplace_back([tx = tx, t] {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Value);  // the original sender is still alive
  tx.reset();
  // Starts at 1 for the value taken by the status check above; the loop finds the other 399 of 4 *
  // 100. With no sender left, Empty can no longer occur, so anything but a value or the end is an
  // error.
  int count = 1;
  for (;;) {
    auto r = rx.try_recv();
    if (r.status == RecvStatus::Disconnected) break;
    ASSERT_EQ(r.status, RecvStatus::Value);
    ++count;
  }
  EXPECT_EQ(count, 400);
}

TEST(Channel, EmptyThenValueThenDisconnected) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
  tx.send("a");
  auto r = rx.try_recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r.value, "a");
  tx.send("b");
  tx.reset();
  EXPECT_EQ(*rx.try_recv().value, "b");  // queued values outlive the senders
  EXPECT_TRUE(rx.try_recv().disconnected());
}

// The UI thread tells a job poll that took something from one that did not:
// values and the end of a channel count once each, empty looks never.
TEST(Channel, TakesOnThisThreadCountValuesAndTheEndOnce) {
  auto [tx, rx] = channel<int>();
  // The counter belongs to the thread and keeps growing across tests, so only differences from
  // this start mean anything.
  const std::uint64_t start = channel_takes_here();
  (void)rx.try_recv();
  EXPECT_EQ(channel_takes_here(), start);
  tx.send(1);
  tx.send(2);
  (void)rx.try_recv();
  (void)rx.try_recv();
  EXPECT_EQ(channel_takes_here(), start + 2);
  tx.reset();
  EXPECT_TRUE(rx.try_recv().disconnected());
  EXPECT_TRUE(rx.try_recv().disconnected());
  // Two values and one end make three; the second look at the closed channel adds nothing.
  EXPECT_EQ(channel_takes_here(), start + 3);
  // Another thread's takes are its own.
  auto [tx2, rx2] = channel<int>();
  tx2.send(3);
  std::thread([rx2 = std::move(rx2)]() mutable { (void)rx2.try_recv(); }).join();
  EXPECT_EQ(channel_takes_here(), start + 3);
}

TEST(Channel, SendToDroppedReceiverFailsQuietly) {
  auto [tx, rx] = channel<int>();
  rx.reset();
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, RecvUntilWakesOnValueDeadlineOrClose) {
  {
    auto [tx, rx] = channel<int>();
    // The sender moves into the thread and dies with it right after sending. The receiver must
    // still get the 7, not the disconnect.
    std::thread t([tx = std::move(tx)] {
      std::this_thread::sleep_for(20ms);
      tx.send(7);
    });
    auto r = rx.recv_until(std::chrono::steady_clock::now() + 5s);
    t.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r.value, 7);
  }
  {
    auto [tx, rx] = channel<int>();
    // tx has to stay in scope here: with a living sender the deadline gives Empty, without one the
    // result would be Disconnected.
    auto r = rx.recv_until(std::chrono::steady_clock::now() + 30ms);
    EXPECT_EQ(r.status, RecvStatus::Empty);
  }
  {
    auto [tx, rx] = channel<int>();
    auto start = std::chrono::steady_clock::now();
    std::thread t([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      tx.reset();
    });
    auto r = rx.recv_until(start + 10s);
    t.join();
    EXPECT_TRUE(r.disconnected());
    // Far below the 10 s deadline, so it was the closing that woke the receiver and not the
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// Each context goes in front of the text so far, so the outermost step reads first and the root
// cause last. An error without a message renders as empty text.
TEST(ErrorChain, Renders) {
  struct Case {
    Error e;
    std::string text;
  } cases[] = {
      {Error("refused"), "refused"},
      {Error("refused").context("connect"), "connect: refused"},
      {Error("eof").context("read body").context("download x"), "download x: read body: eof"},
      {Error(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.text(), c.text);
}

// Linux keeps 16 bytes for a thread name, the closing zero included. In the Cyrillic case the cut
// falls back to 14 bytes, because the sixth letter would need bytes 15 and 16.
TEST(Thread, KernelNameIsCutToFifteenBytesOnCharacterBoundary) {
  EXPECT_EQ(kernel_thread_name("ozo-bg-updater"), "ozo-bg-updater");
  EXPECT_EQ(kernel_thread_name("ozo-telemetry-uploader"), "ozo-telemetry-u");
  // "ozo-" + 6 two-byte letters = 16 bytes; cutting at 15 would split one.
  EXPECT_EQ(kernel_thread_name("ozo-\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3\xd0\xb4\xd0\xb5"),
            "ozo-\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3\xd0\xb4");
}

TEST(Thread, EscapingExceptionReachesHookAndProcessSurvives) {
  auto [tx, rx] = channel<std::string>();
  // The hook is shared by the whole process, so the previous one is kept and put back before the
  // assertions, which may leave the test early. The hook receives the full name, although it is
  // longer than the 15 bytes the kernel keeps.
  auto previous = set_panic_hook([tx = tx](std::string_view name, std::string_view what) {
    tx.send(std::string(name) + "|" + std::string(what));
  });
  ASSERT_TRUE(spawn_named("ozo-test-panicking-worker", [] { throw std::runtime_error("boom"); }));
  auto r = rx.recv_until(std::chrono::steady_clock::now() + 5s);
  set_panic_hook(previous);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r.value, "ozo-test-panicking-worker|boom");
}

TEST(Thread, ANamedThreadIsJoinedByItsOwner) {
  std::atomic<bool> ended{false};
  std::string name;
  {
    // The closing brace joins the thread. That makes it valid to read the plain string name
    // afterwards without a lock.
    NamedThread t = NamedThread::start("ozo-font-bake", [&] {
      std::this_thread::sleep_for(50ms);
      name = current_thread_name();
      ended = true;
    });
    ASSERT_TRUE(t.joinable());
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(name, "ozo-font-bake");
  // A move onto a running thread waits for it first.
  std::atomic<int> done{0};
  NamedThread a = NamedThread::start("ozo-a", [&] {
    std::this_thread::sleep_for(50ms);
    ++done;
  });
  // The assignment must wait for ozo-a, so done is at least 1 when it returns. It may already be
  // 2, as ozo-b is running by then; only the join makes that certain.
  a = NamedThread::start("ozo-b", [&] { ++done; });
  EXPECT_GE(done.load(), 1);
  a.join();
  EXPECT_EQ(done.load(), 2);
}

// The end of the process: loops that sleep through sleep_unless_stopping
// end at once, short jobs are waited for, and only then is the count zero.
// In a fresh child process, since stopping is for good.
TEST(Thread, StopWorkersEndsLoopsAndWaitsForJobsBeforeTheProcessEnds) {
  // The threadsafe style starts the test program anew for the child instead of only forking, so no
  // threads or locks of this process get into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto loop_ended = std::make_shared<std::atomic<bool>>(false);
        auto job_ended = std::make_shared<std::atomic<bool>>(false);
        (void)spawn_named("ozo-test-loop", [loop_ended] {
          // Must return false as soon as stopping begins. If it slept out its 60 s, stop_workers
          // would run into its 10 s limit and the child would exit with 1.
          while (sleep_unless_stopping(60s)) {
          }
          *loop_ended = true;
        });
        (void)spawn_named("ozo-test-job", [job_ended] {
          // An ordinary sleep that does not notice stopping, so stop_workers can only succeed by
          // waiting until the job has finished.
          std::this_thread::sleep_for(200ms);
          *job_ended = true;
        });
        const bool counted = running_workers() == 2;
        const auto t0 = std::chrono::steady_clock::now();
        const bool stopped = stop_workers(10s);
        const bool quick = std::chrono::steady_clock::now() - t0 < 5s;
        std::_Exit(counted && stopped && *loop_ended && *job_ended && quick && running_workers() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AtomicWrite, ReplacesWholeFileWithModeAndLeavesNoTemporary) {
  test::TempDir dir;
  auto target = dir / "a.json";
  ASSERT_TRUE(write_file_atomic(target, "first version, longer"));
  // Shorter than the first text on purpose: writing over the old bytes in place would leave its
  // tail behind.
  ASSERT_TRUE(write_file_atomic(target, "second", 0600));
  EXPECT_EQ(read_file(target).value(), "second");
  auto st = file_status(target);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->owner_writable());
  if (test::kPermissionBits) EXPECT_EQ(st->mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, FailureLeavesTargetUntouched) {
  test::TempDir dir;
  auto target = dir / "a.json";
  ASSERT_TRUE(write_file_atomic(target, "keep"));
  // A folder in the way of the rename.
  auto blocked = dir / "sub";
  // The entry inside keeps the folder from being empty, so a rename cannot replace it.
  fs::create_directories(blocked / "x");
  auto r = write_file_atomic(blocked, "data");
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_FALSE(write_file_atomic(dir / "missing" / "f", "data"));
  EXPECT_EQ(read_file(target).value(), "keep");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  // Just a.json and sub: both failed writes left no temporary, and the missing parent folder was
  // not created.
  EXPECT_EQ(entries, 2);
}

// Refused are an overlong slash, an encoded surrogate, a lead byte without its follower, a byte
// UTF-8 never uses, and the first value past U+10FFFF.
TEST(Utf8, Validates) {
  struct Case {
    std::string s;
    bool ok;
  } cases[] = {
      {"", true},           {"plain", true},         {"\xd0\x9f\xd1\x80\xd0\xb8", true}, {"\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},  {"\xed\xa0\x80", false}, {"\xd0", false},                    {"\xff", false},
      {"\xf4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.s), c.ok) << c.s;
}

// One replacement per byte, not per sequence: the cut-off E2 82 gives two. The literal before "b"
// is split because b is a hex digit and would otherwise join the escape.
TEST(Utf8, DecodesEveryBrokenByteAsOneReplacementCharacter) {
  struct Case {
    std::string s;
    std::u32string chars;
  } cases[] = {
      {"a\xd0\x9f\xf0\x9f\x98\x80", U"a\u041F\U0001F600"},
      {"\xe2\x82", U"\uFFFD\uFFFD"},              // cut short
      {"\xc0\xaf" "b", U"\uFFFD\uFFFDb"},           // overlong
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},     // a surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\x80\xff", U"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8(c.s), c.chars) << c.s;
    EXPECT_EQ(count_code_points(c.s), c.chars.size()) << c.s;
    // Decoding and encoding again must equal the lossy repair, so the two paths cannot drift apart
    // on broken input.
    EXPECT_EQ(encode_utf8(c.chars), valid_utf8_lossy(c.s)) << c.s;
  }
  // The encoder also replaces code points that UTF-8 may not carry: a surrogate and a value past
  // the last one.
  EXPECT_EQ(encode_utf8(std::u32string{0xD800, 0x110000, U'x'}), "\uFFFD\uFFFDx");
}

}  // namespace
}  // namespace ozo
