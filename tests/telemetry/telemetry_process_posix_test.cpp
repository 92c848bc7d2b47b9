// Telemetry's once-per-process start and its crash records, each in a forked
// child so that its process-wide state and handlers start clean.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/json.h"
#include "core/thread.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_support.h"

namespace ozo {
namespace {

using test::lines_of;
using test::read_text;
using test::TempDir;
namespace fs = std::filesystem;

// Runs `body` in a forked child and returns its wait status. The child never
// returns into the test runner.
int in_child(const std::function<int()>& body) {
  // Flushing before the fork empties the stdio buffers. Otherwise the child would inherit pending
  // output and print it a second time with its own flush.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // 99 stays in place when the body throws, because the catch-all leaves rc alone. The bodies
    // here return 0 to 3, so an escaped exception can be told from a failed step.
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
    }
    // _exit runs no static destructors or atexit handlers and flushes no stdio, so the child's
    // output has to be flushed by hand first.
    std::fflush(nullptr);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status. Callers check WIFEXITED before WEXITSTATUS, since a child killed
  // by a signal has no exit code.
  return status;
}

// Tries cond up to 1000 times, 10 ms apart, so it gives up after ten seconds or a little more. A
// timeout is returned as false, which a child can turn into its own exit code.
bool poll_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Reads the samples under the state's Guard, because they are filled in the background after
// init_telemetry while the test polls.
bool has_sample(TelemetryState& s) {
  TelemetryState::Guard g(s);
  return !s.samples.empty();
}

// The count is checked with a non-fatal EXPECT, so the function still returns a path, or an empty
// one when the folder holds nothing.
fs::path only_session(const fs::path& data) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(data / "telemetry")) found.push_back(e.path());
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? fs::path() : found.front();
}

TEST(TelemetryInit, CallsBeforeInitDoNothing) {
  TempDir data;
  int status = in_child([&] {
    if (telemetry_state()) return 1;
    set_upload_token("some-token-123456");
    set_game_pid(4242);
    set_user_name("Steve");
    if (telemetry_state()) return 2;
    auto state = init_telemetry("http://127.0.0.1:1", data.path(), "pending");
    TelemetryState::Guard g(*state);
    // Values set before the start must be dropped, not kept back and applied once the state
    // exists.
    return !state->upload_token && !state->game_pid && !state->user_name ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TelemetryInit, SecondCallReturnsTheFirstStateAndWritesNothing) {
  TempDir data;
  int status = in_child([&] {
    auto first = init_telemetry("http://127.0.0.1:1/", data.path(), "pending");
    auto second = init_telemetry("http://other", data.path() / "other", "other");
    // These compare shared pointers, so they prove one and the same state object, not merely equal
    // contents.
    if (first != second || telemetry_state() != first) return 1;
    if (second->backend_url != "http://127.0.0.1:1/" || second->snapshot.hwid != "pending") return 2;
    // The overloads without a state argument act on the process-wide state, which must be the one
    // from the first call.
    set_upload_token("slot-token-123456");
    set_game_pid(31337);
    TelemetryState::Guard g(*first);
    return first->upload_token == "slot-token-123456" && first->game_pid == 31337u ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(data.path() / "other"));
  fs::path session = only_session(data.path());
  EXPECT_TRUE(fs::exists(session / "system.json"));
  auto events = lines_of(session / "events.jsonl");
  // One event comes from the first start and one from set_game_pid. A third would mean that the
  // second init had written too.
  ASSERT_EQ(events.size(), 2u);
  // The search leaves out the start of the line, since this state runs on the real clock and its
  // time stamp can't be foreseen.
  EXPECT_NE(events[0].find("\"category\":\"launcher\",\"level\":\"info\",\"msg\":\"telemetry initialized\"}"),
            std::string::npos);
  EXPECT_NE(events[1].find("pid=Some(31337)"), std::string::npos);
}

TEST(TelemetryPanic, WorkerExceptionLeavesOnePanicRecordAndFlushedMetrics) {
  TempDir data;
  // After the fork the two processes share no memory, so the hook reports to the parent through
  // this file.
  fs::path marker = data.path() / "previous-hook";
  int status = in_child([&] {
    // The hook that was there before telemetry must still run, after the record.
    set_panic_hook([&](std::string_view name, std::string_view what) {
      // The events file is read inside the hook, so the trailing 1 in the marker shows that the
      // panic record was on disk before this hook ran.
      std::string events = read_text(only_session(data.path()) / "events.jsonl");
      std::ofstream(marker) << name << "|" << what << "|" << (events.find("\"panic\"") != std::string::npos);
    });
    auto state = init_telemetry("http://127.0.0.1:1", data.path(), "pending");
    // Without a waiting sample the panic would have nothing to flush, and the metrics check in the
    // parent would prove nothing.
    if (!poll_until([&] { return has_sample(*state); })) return 1;
    spawn_named("ozo-test-worker", [] { throw std::runtime_error("boom"); });
    // The file exists but is empty between its opening and the write, so its size is checked as
    // well.
    return poll_until([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }) ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(marker), "ozo-test-worker|boom|1");
  fs::path session = only_session(data.path());
  auto events = lines_of(session / "events.jsonl");
  ASSERT_EQ(events.size(), 2u);
  auto panic = json::parse(events[1]);
  ASSERT_TRUE(panic);
  EXPECT_EQ(panic->find("category")->as_string(), "panic");
  EXPECT_EQ(panic->find("level")->as_string(), "error");
  EXPECT_EQ(panic->find("msg")->as_string(), "panicked at thread 'ozo-test-worker':\nboom");
  auto metrics = lines_of(session / "metrics.jsonl");
  ASSERT_GE(metrics.size(), 1u);
  EXPECT_TRUE(json::parse(metrics[0]));
}

// A terminate handler takes no arguments and can't capture, so the path is a global. It is set
// before the fork so that the child inherits it.
std::string g_terminate_marker;

// Stands in for the handler installed before telemetry. A terminate handler must not return, and
// exit code 42 tells the parent that this one was reached.
[[noreturn]] void marking_terminate() {
  if (FILE* f = std::fopen(g_terminate_marker.c_str(), "w")) {
    std::fputs("previous", f);
    std::fclose(f);
  }
  ::_exit(42);
}

TEST(TelemetryPanic, TerminateRecordsThePanicThenRunsThePreviousHandler) {
  TempDir data;
  g_terminate_marker = (data.path() / "previous-terminate").string();
  int status = in_child([&] {
    // This has to come before init_telemetry, so that telemetry finds it as the previous handler
    // and can pass control on to it.
    std::set_terminate(marking_terminate);
    auto state = init_telemetry("http://127.0.0.1:1", data.path(), "pending");
    if (!poll_until([&] { return has_sample(*state); })) return 1;
    // An exception escaping a plain thread ends in std::terminate.
    std::thread([] { throw std::logic_error("escaped"); }).join();
    // Reached only if the escaped exception did not end the process, and reported as a failure.
    return 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(read_text(g_terminate_marker), "previous");
  fs::path session = only_session(data.path());
  auto events = lines_of(session / "events.jsonl");
  ASSERT_EQ(events.size(), 2u);
  auto panic = json::parse(events[1]);
  ASSERT_TRUE(panic);
  EXPECT_EQ(panic->find("category")->as_string(), "panic");
  // The thread was started with plain std::thread rather than spawn_named, so the record has no
  // name to show.
  EXPECT_EQ(panic->find("msg")->as_string(), "panicked at thread '<unnamed>':\nescaped");
  EXPECT_GE(lines_of(session / "metrics.jsonl").size(), 1u);
}

TEST(TelemetryPanic, TerminateWhileHoldingTheLockDoesNotHang) {
  TempDir data;
  g_terminate_marker = (data.path() / "previous-terminate").string();
  auto started = std::chrono::steady_clock::now();
  // The return type is spelled out because the body has no return statement. It would otherwise be
  // deduced as void and not fit std::function<int()>.
  int status = in_child([&]() -> int {
    std::set_terminate(marking_terminate);
    auto state = init_telemetry("http://127.0.0.1:1", data.path(), "pending");
    // The terminating thread itself holds the lock, so it can't be released while the handler
    // runs.
    TelemetryState::Guard guard(*state);
    std::terminate();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // The record is skipped rather than waited for.
  EXPECT_EQ(lines_of(only_session(data.path()) / "events.jsonl").size(), 1u);
}

}  // namespace
}  // namespace ozo
