/*
 * Drives the presence heartbeat and the play-session loop against a fake HTTP backend and checks
 * the requests sent, the lines logged and the moments they happen. Presence is a single POST whose
 * answer is ignored, while a play session sends a start and then a heartbeat for every 30 seconds
 * of clock time until its stop flag is raised. PlaySessionRun ties one clock, one stop flag and
 * the recorded calls and lines together, and its routes must be set up with serve before the loop
 * runs. The loop has no other end than the flag, so each play-session test arranges for something
 * to raise it.
 */
#include "social/heartbeat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/channel.h"
#include "core/thread.h"
#include "support/fake_backend.h"
#include "platform/isolated_run.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;
using test::RecordedRequest;

// The instance id is reported only while following; with following false even a known "abc" is
// sent as an empty string. A missing instance also gives an empty string, so the member is present
// in all four bodies.
TEST(PresenceHeartbeat, ReportAndExactBody) {
  struct Case {
    bool following;
    std::optional<std::string> instance;
    const char* body;
  } cases[] = {
      {true, "abc", R"({"instance_id":"abc","status":"playing"})"},
      {true, std::nullopt, R"({"instance_id":"","status":"playing"})"},
      {false, "abc", R"({"instance_id":"","status":"in_launcher"})"},
      {false, std::nullopt, R"({"instance_id":"","status":"in_launcher"})"},
  };
  // Comparing the whole text pins the member order and the absence of spaces as well as the
  // values.
  for (const auto& c : cases) EXPECT_EQ(presence_body(presence_report(c.following, c.instance)), c.body);
}

TEST(PresenceHeartbeat, OnePostWithHeadersAndNoOutputWhateverTheAnswer) {
  for (int status : {200, 500}) {
    FakeBackend be;
    be.route("POST", "/api/friends/heartbeat", Answer::text(status, "ignored"));
    ::testing::internal::CaptureStderr();
    // Called directly rather than spawned, so the request is over when it returns and the log can
    // be read without waiting. The two extra slashes on the base must not reach the path checked
    // below.
    friends_heartbeat_thread(be.base_url() + "//", "tok-p", presence_report(true, "abc"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << status;
    auto log = be.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/friends/heartbeat");
    EXPECT_EQ(log[0].body, R"({"instance_id":"abc","status":"playing"})");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-p");
    EXPECT_EQ(log[0].header("User-Agent"), "ozo-launcher/0.1.36");
  }
}

TEST(PresenceHeartbeat, SpawnedRunReachesTheBackend) {
  FakeBackend be;
  be.route("POST", "/api/friends/heartbeat", Answer::status_only(204));
  ASSERT_TRUE(spawn_presence_heartbeat(be.base_url(), "t", presence_report(false, std::nullopt)));
  // The spawned thread gives nothing to join on, so the test polls the backend, for at most 5
  // seconds.
  test::wait_for([&] { return !be.requests().empty(); }, 5s);
  ASSERT_EQ(be.requests().size(), 1u);
  EXPECT_EQ(be.requests()[0].body, R"({"instance_id":"","status":"in_launcher"})");
}

// A fake clock whose sleeps call back, so a test can raise the stop flag at a
// chosen second. It also stops runaway loops after an hour of fake time.
class ScriptedClock final : public Clock {
 public:
  // Called after each sleep with the total fake time in whole seconds, the sleep just made
  // included.
  std::function<void(std::chrono::seconds elapsed)> on_sleep;
  StopFlag guard;

  MonoTime now() const override { return fake_.now(); }
  WallTime wall_now() const override { return fake_.wall_now(); }
  // The time moves first, so the hook and the guard both see the moment at which the sleep ends.
  // No real time is spent waiting.
  void sleep_for(std::chrono::nanoseconds d) const override {
    fake_.advance(d);
    if (on_sleep) on_sleep(elapsed());
    if (guard && elapsed() > 1h) guard->store(true);
  }
  std::chrono::seconds elapsed() const { return std::chrono::duration_cast<std::chrono::seconds>(fake_.now() - start_); }

 private:
  // Mutable because sleep_for is const in the Clock interface yet has to advance the time.
  mutable FakeClock fake_;
  // Initialised from fake_, so it must stay declared after it.
  MonoTime start_ = fake_.now();
};

// The state of one play session under test. `mu` guards `lines` and `calls`, which are filled from
// the log callback and from the backend's handlers. Both hold a pointer to this object, so it must
// outlive the loop.
struct PlaySessionRun {
  std::shared_ptr<ScriptedClock> clock = std::make_shared<ScriptedClock>();
  StopFlag stop = make_stop_flag();
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::chrono::seconds>> calls;  // path, fake time

  // The clock's guard is the same flag the job polls, so the one-hour limit really ends the loop.
  PlaySessionRun() { clock->guard = stop; }

  PlaySessionJob job(const std::string& base) {
    return {base, "tok-ps", stop, clock, [this](std::string_view line) {
              std::lock_guard lock(mu);
              lines.emplace_back(line);
            }};
  }
  // Routes that note the fake time of each call and answer in turn; `stop_after`
  // heartbeats raise the flag while the last one is answered.
  void serve(FakeBackend& be, std::vector<Answer> starts, std::vector<Answer> beats, int stop_after) {
    // Builds a handler that answers from `seq` in order. `path` is only the label noted in
    // `calls`, and a `stop_at` of 0 means that the handler never raises the flag.
    auto answer = [this](std::vector<Answer> seq, std::string path, int stop_at) {
      // Shared, so that copies of the handler go on with one count; each route has its own.
      auto n = std::make_shared<std::size_t>(0);
      return [this, seq = std::move(seq), path = std::move(path), stop_at, n](const RecordedRequest&) {
        std::lock_guard lock(mu);
        calls.emplace_back(path, clock->elapsed());
        std::size_t i = (*n)++;
        // With stop_at 3 the third call has i = 2, and 2 + 1 >= 3 raises the flag before that
        // answer goes out. The loop therefore finds it set on its next look.
        if (stop_at > 0 && static_cast<int>(i) + 1 >= stop_at) stop->store(true);
        // The last answer repeats once the sequence is used up: with two answers, the third call
        // takes min(2, 1) = 1.
        return seq[std::min(i, seq.size() - 1)];
      };
    };
    be.route("POST", "/api/launcher/play-session", test::Handler(answer(std::move(starts), "start", 0)));
    be.route("POST", "/api/launcher/play-heartbeat", test::Handler(answer(std::move(beats), "beat", stop_after)));
  }
};

using Calls = std::vector<std::pair<std::string, std::chrono::seconds>>;

// The first heartbeat comes a full 30 seconds after the start, not together with it, and three of
// them bring the clock to 90 s. Successful heartbeats log nothing.
TEST(PlaySession, StartThenAHeartbeatEveryThirtySeconds) {
  FakeBackend be;
  PlaySessionRun run;
  run.serve(be, {Answer::status_only(200)}, {Answer::status_only(200)}, 3);
  play_session_thread(run.job(be.base_url() + "/"));
  EXPECT_EQ(run.calls, (Calls{{"start", 0s}, {"beat", 30s}, {"beat", 60s}, {"beat", 90s}}));
  EXPECT_EQ(run.lines, (std::vector<std::string>{"play-session started"}));
  EXPECT_EQ(run.clock->elapsed(), 90s);  // no sleep after the flag was seen
  for (const auto& r : be.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-ps");
    // Unlike the presence heartbeat, these requests carry no User-Agent. The dereference in the
    // message is evaluated only if the check fails, which is when the header exists.
    EXPECT_FALSE(r.header("User-Agent")) << *r.header("User-Agent");
    EXPECT_TRUE(r.body.empty());
  }
}

// A 404 to a heartbeat sends a new start at once, at the same fake second, and the next heartbeat
// keeps its place at 60 s. That second start logs nothing, even when answered with 500. A 404 to
// the first start is only logged.
TEST(PlaySession, StatusLinesAndTheRestartAfterA404) {
  struct Case {
    const char* name;
    std::vector<Answer> starts, beats;
    int stop_after;
    Calls calls;
    std::vector<std::string> lines;
  } cases[] = {
      {"start answered 404, heartbeats go on",
       {Answer::text(404, "x")},
       {Answer::status_only(200)},
       2,
       {{"start", 0s}, {"beat", 30s}, {"beat", 60s}},
       {"play-session start: HTTP 404 Not Found"}},
      {"heartbeat 404 restarts once, silently, whatever the restart gets",
       {Answer::status_only(200), Answer::text(500, "down")},
       {Answer::text(404, "gone"), Answer::status_only(200)},
       2,
       {{"start", 0s}, {"beat", 30s}, {"start", 30s}, {"beat", 60s}},
       {"play-session started"}},
      {"other statuses are written and the loop goes on",
       {Answer::status_only(201)},
       {Answer::text(401, "x"), Answer::text(599, "x"), Answer::status_only(204)},
       3,
       {{"start", 0s}, {"beat", 30s}, {"beat", 60s}, {"beat", 90s}},
       {"play-session started", "play-session heartbeat: HTTP 401 Unauthorized",
        "play-session heartbeat: HTTP 599 <unknown status code>"}},
  };
  // A fresh backend and run for each case, so that the answer counters, the clock and the flag
  // start over.
  for (auto& c : cases) {
    FakeBackend be;
    PlaySessionRun run;
    run.serve(be, c.starts, c.beats, c.stop_after);
    play_session_thread(run.job(be.base_url()));
    EXPECT_EQ(run.calls, c.calls) << c.name;
    EXPECT_EQ(run.lines, c.lines) << c.name;
  }
}

TEST(PlaySession, StopDuringAWaitEndsWithinOneTickWithoutAHeartbeat) {
  FakeBackend be;
  PlaySessionRun run;
  run.serve(be, {Answer::status_only(200)}, {Answer::status_only(200)}, 0);
  // The hook swaps itself at second 3, so the flag goes up during the sleep that ends at second 4,
  // and the loop must stop there. This relies on the wait being cut into one-second sleeps: a
  // single 30-second sleep would never report 3 s.
  run.clock->on_sleep = [&](std::chrono::seconds elapsed) {
    // Raised "between" second 3 and 4: seen after the next sleep.
    if (elapsed == 3s) run.clock->on_sleep = [&](std::chrono::seconds) { run.stop->store(true); };
  };
  play_session_thread(run.job(be.base_url()));
  EXPECT_EQ(run.calls, (Calls{{"start", 0s}}));
  EXPECT_EQ(run.clock->elapsed(), 4s);
}

// The flag is looked at before the first sleep but after the start, hence one call, one line and
// no time passed.
TEST(PlaySession, FlagSetBeforeTheFirstWaitStillSendsTheStart) {
  FakeBackend be;
  PlaySessionRun run;
  run.serve(be, {Answer::status_only(200)}, {Answer::status_only(200)}, 0);
  run.stop->store(true);
  play_session_thread(run.job(be.base_url()));
  EXPECT_EQ(run.calls, (Calls{{"start", 0s}}));
  EXPECT_EQ(run.clock->elapsed(), 0s);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"play-session started"}));
}

TEST(PlaySession, UnreachableBackendWritesErrorLinesAndKeepsGoing) {
  PlaySessionRun run;
  int beats_seen = 0;
  auto job = run.job("http://127.0.0.1:" + std::to_string(test::closed_port()));
  // Replaces the recording callback, since no backend is there to raise the flag: the second
  // heartbeat error does it, at 2 * 30 = 60 s of fake time.
  job.log = [&](std::string_view line) {
    run.lines.emplace_back(line);
    if (line.starts_with("play-session heartbeat error: ") && ++beats_seen == 2) run.stop->store(true);
  };
  auto t0 = std::chrono::steady_clock::now();
  play_session_thread(std::move(job));
  // Measured on the real clock, to show that the waits go through the job's clock and that a
  // refused connection fails at once.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "play-session start error: Couldn't connect to server");
  EXPECT_EQ(run.lines[1], "play-session heartbeat error: Couldn't connect to server");
  EXPECT_EQ(run.lines[2], run.lines[1]);
  EXPECT_EQ(run.clock->elapsed(), 60s);
}

TEST(PlaySession, ClientSettingsAndTheNamedThread) {
  auto o = play_session_client_options();
  EXPECT_EQ(o.connect_timeout, 8s);
  EXPECT_EQ(o.request_timeout, 8s);
  EXPECT_FALSE(o.user_agent);

  FakeBackend be;
  be.route("POST", "/api/launcher/play-session", Answer::status_only(200));
  auto stop = make_stop_flag();
  auto [tx, rx] = channel<std::string>();
  // The callback owns its copies of the flag and the sender, as it runs on the spawned thread.
  // Raising the flag on the first line ends the loop right after the start.
  PlaySessionJob job{be.base_url(), "t", stop, std::make_shared<FakeClock>(),
                     [stop, tx](std::string_view line) {
                       tx.send(current_thread_name() + " " + std::string(line));
                       stop->store(true);
                     }};
  ASSERT_TRUE(spawn_play_session(std::move(job)));
  // The deadline turns a thread that never logs into a failed test instead of a hang.
  auto line = rx.recv_until(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line.value, "ozo-play-session play-session started");
}

}  // namespace
}  // namespace ozo
