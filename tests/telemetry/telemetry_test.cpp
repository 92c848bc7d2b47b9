#include "telemetry/telemetry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "core/json.h"
#include "core/thread.h"
#include "telemetry/telemetry_support.h"

namespace ozo {
namespace {

using namespace test;
namespace fs = std::filesystem;

using TelemetryEvents = SessionFixture;

TEST_F(TelemetryEvents, CreateNamesTheSessionAndWritesTheSnapshot) {
  auto state = make_state();
  EXPECT_EQ(state->session_id, session_id_at(clock->wall_now()));
  EXPECT_EQ(state->session_dir, data.path() / "telemetry" / state->session_id);
  EXPECT_EQ(state->backend_url, "http://127.0.0.1:1");
  EXPECT_EQ(slurp(state->session_dir / "system.json"), snapshot_json_indented(state->snapshot));
  EXPECT_EQ(state->snapshot.hwid, "pending");
  EXPECT_FALSE(state->upload_token);
  EXPECT_FALSE(state->game_pid);
  EXPECT_FALSE(fs::exists(state->session_dir / "events.jsonl"));
}

TEST_F(TelemetryEvents, EachEventIsOneLine) {
  auto state = make_state();
  append_event(*state, "launcher", "info", "telemetry initialized");
  clock->advance(std::chrono::seconds(3));
  append_event(*state, "test", "warn", "a \"quoted\" \\ path\nand a second line");
  auto lines = lines_of(state->session_dir / "events.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"at\":1700000000,\"category\":\"launcher\",\"level\":\"info\",\"msg\":\"telemetry initialized\"}");
  auto second = json::parse(lines[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->find("at")->as_uint(), 1700000003u);
  EXPECT_EQ(second->find("msg")->as_string(), "a \"quoted\" \\ path\nand a second line");
}

TEST_F(TelemetryEvents, GamePidIsRecordedWithItsEvent) {
  auto state = make_state();
  set_game_pid(*state, 4242);
  EXPECT_EQ(state->game_pid, 4242u);
  set_game_pid(*state, 7);
  EXPECT_EQ(state->game_pid, 7u);
  auto lines = lines_of(state->session_dir / "events.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "{\"at\":1700000000,\"category\":\"minecraft\",\"level\":\"info\",\"msg\":\"mc process started: "
            "pid=Some(4242)\"}");
}

TEST_F(TelemetryEvents, MissingFolderDropsTheEventQuietly) {
  auto state = make_state();
  fs::remove_all(state->session_dir);
  append_event(*state, "launcher", "info", "lost");
  append_game_log_line(*state, "lost too");
  EXPECT_FALSE(fs::exists(state->session_dir));
}

TEST_F(TelemetryEvents, GameLogLinesAreStampedAndKeptInARing) {
  auto state = make_state();
  append_game_log_line(*state, "[12:00:00] [Render thread/INFO]: Setting user: Steve");
  clock->advance(std::chrono::seconds(2));
  append_game_log_line(*state, "Загрузка мира");
  EXPECT_EQ(slurp(state->session_dir / "minecraft.log"),
            "[1700000000] [12:00:00] [Render thread/INFO]: Setting user: Steve\n[1700000002] Загрузка мира\n");
  for (std::size_t i = 2; i <= kGameLogRing; ++i) append_game_log_line(*state, "line " + std::to_string(i));
  ASSERT_EQ(state->game_log_lines.size(), kGameLogRing);
  EXPECT_EQ(state->game_log_lines.front().line, "Загрузка мира");
  EXPECT_EQ(state->game_log_lines.front().at, 1700000002u);
  EXPECT_EQ(state->game_log_lines.back().line, "line 5000");
  EXPECT_EQ(lines_of(state->session_dir / "minecraft.log").size(), kGameLogRing + 1);
}

TEST_F(TelemetryEvents, TokensNeverReachTheFiles) {
  auto state = make_state();
  const std::string first = "tok-first-0123456789";
  const std::string second = "tok-second-abcdefghij";
  set_upload_token(*state, first);
  set_upload_token(*state, second);
  EXPECT_EQ(state->upload_token, second);
  // The game prints its arguments; a panic text may quote a request.
  append_game_log_line(*state, "args: --accessToken " + first + " --uuid 1234");
  append_event(*state, "panic", "error", "panicked at x:\nBearer " + second + second);
  std::string log = slurp(state->session_dir / "minecraft.log");
  std::string events = slurp(state->session_dir / "events.jsonl");
  EXPECT_EQ(log, "[1700000000] args: --accessToken ***REDACTED*** --uuid 1234\n");
  EXPECT_NE(events.find("Bearer ***REDACTED******REDACTED***"), std::string::npos);
  EXPECT_EQ(state->game_log_lines.back().line, "args: --accessToken ***REDACTED*** --uuid 1234");
  for (const auto& t : {first, second}) {
    EXPECT_EQ(log.find(t), std::string::npos);
    EXPECT_EQ(events.find(t), std::string::npos);
  }
}

TEST_F(TelemetryEvents, AFailureUnderTheLockStopsAllWrites) {
  auto state = make_state();
  set_upload_token(*state, "token-before-12345");
  try {
    TelemetryState::Guard guard(*state);
    throw std::runtime_error("half-way through an update");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state->broken);
  append_event(*state, "launcher", "info", "after");
  append_game_log_line(*state, "after");
  set_game_pid(*state, 5);
  set_upload_token(*state, "token-after-12345");
  EXPECT_FALSE(fs::exists(state->session_dir / "events.jsonl"));
  EXPECT_FALSE(fs::exists(state->session_dir / "minecraft.log"));
  EXPECT_FALSE(state->game_pid);
  EXPECT_EQ(state->upload_token, "token-before-12345");
  // An exception that starts and ends inside the scope does not count.
  auto other = make_state();
  {
    TelemetryState::Guard guard(*other);
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(other->broken);
}

// Runs `body` in a forked child and returns its wait status. The child never
// returns into the test runner.
int in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool has_sample(TelemetryState& s) {
  TelemetryState::Guard g(s);
  return !s.samples.empty();
}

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
    if (first != second || telemetry_state() != first) return 1;
    if (second->backend_url != "http://127.0.0.1:1/" || second->snapshot.hwid != "pending") return 2;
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
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find("\"category\":\"launcher\",\"level\":\"info\",\"msg\":\"telemetry initialized\"}"),
            std::string::npos);
  EXPECT_NE(events[1].find("pid=Some(31337)"), std::string::npos);
}

TEST(TelemetryPanic, WorkerExceptionLeavesOnePanicRecordAndFlushedMetrics) {
  TempDir data;
  fs::path marker = data.path() / "previous-hook";
  int status = in_child([&] {
    // The hook that was there before telemetry must still run, after the record.
    set_panic_hook([&](std::string_view name, std::string_view what) {
      std::string events = slurp(only_session(data.path()) / "events.jsonl");
      std::ofstream(marker) << name << "|" << what << "|" << (events.find("\"panic\"") != std::string::npos);
    });
    auto state = init_telemetry("http://127.0.0.1:1", data.path(), "pending");
    if (!wait_for([&] { return has_sample(*state); })) return 1;
    spawn_named("ozo-test-worker", [] { throw std::runtime_error("boom"); });
    return wait_for([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }) ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(marker), "ozo-test-worker|boom|1");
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

std::string g_terminate_marker;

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
    std::set_terminate(marking_terminate);
    auto state = init_telemetry("http://127.0.0.1:1", data.path(), "pending");
    if (!wait_for([&] { return has_sample(*state); })) return 1;
    // An exception escaping a plain thread ends in std::terminate.
    std::thread([] { throw std::logic_error("escaped"); }).join();
    return 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(slurp(g_terminate_marker), "previous");
  fs::path session = only_session(data.path());
  auto events = lines_of(session / "events.jsonl");
  ASSERT_EQ(events.size(), 2u);
  auto panic = json::parse(events[1]);
  ASSERT_TRUE(panic);
  EXPECT_EQ(panic->find("category")->as_string(), "panic");
  EXPECT_EQ(panic->find("msg")->as_string(), "panicked at thread '<unnamed>':\nescaped");
  EXPECT_GE(lines_of(session / "metrics.jsonl").size(), 1u);
}

TEST(TelemetryPanic, TerminateWhileHoldingTheLockDoesNotHang) {
  TempDir data;
  g_terminate_marker = (data.path() / "previous-terminate").string();
  auto started = std::chrono::steady_clock::now();
  int status = in_child([&]() -> int {
    std::set_terminate(marking_terminate);
    auto state = init_telemetry("http://127.0.0.1:1", data.path(), "pending");
    TelemetryState::Guard guard(*state);
    std::terminate();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // The record is skipped rather than waited for.
  EXPECT_EQ(lines_of(only_session(data.path()) / "events.jsonl").size(), 1u);
}

TEST(TelemetryPanic, ReportForm) {
  EXPECT_EQ(panic_report({"thread 'ozo-x'", std::nullopt}), "panicked at thread 'ozo-x'");
  EXPECT_EQ(panic_report({"src/a.cpp:10:5", "bad"}), "panicked at src/a.cpp:10:5:\nbad");
  // A state that is gone records nothing and does not crash.
  record_panic(std::weak_ptr<TelemetryState>(), {"x", "y"});
}

}  // namespace
}  // namespace ozo
