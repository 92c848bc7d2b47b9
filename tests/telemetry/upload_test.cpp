/*
 * Runs upload_telemetry and its loop against a fake HTTP backend and compares what arrives with
 * the session's files. A test builds a state, lets its logs grow, uploads, and then looks at the
 * recorded parts and at .offsets.json, which holds the number of bytes already delivered for each
 * log. A success answer moves the offsets forward, and a failure leaves them so that the same
 * bytes go again. Nothing is sent until an upload token is set.
 */
#include "telemetry/upload.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/fake_backend.h"
#include "telemetry/sampler.h"
#include "telemetry/telemetry_support.h"

namespace ozo {
namespace {

using test::Answer;
using test::closed_port;
using test::FakeBackend;
using test::lines_of;
using test::read_text;
using test::RecordedPart;
using test::SessionFixture;
namespace fs = std::filesystem;

constexpr const char* kUploadPath = "/api/launcher/telemetry/upload";
constexpr const char* kToken = "upload-token-0123456789";

struct TelemetryUpload : SessionFixture {
  FakeBackend backend;
  // The most bytes of one log that a single upload may carry, 4 MiB unless a test lowers it before
  // make_state.
  std::uint64_t tail_cap = 4u << 20;

  // Runs before the test body, so a test can still replace or extend backend_url ahead of
  // make_state.
  void SetUp() override {
    backend_url = backend.base_url();
    backend.route("POST", kUploadPath, Answer::status_only(200));
  }
  void tune(TelemetryEnv& env) override { env.max_tail_bytes = tail_cap; }

  // Binary mode keeps the byte counts equal to the offsets on platforms that translate line ends.
  // The temporary stream closes at the end of the statement, so the bytes are in the file on
  // return.
  static void append(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::app) << bytes; }

  // name -> (file name, content type, data) of the last upload's parts
  std::map<std::string, RecordedPart> last_parts() {
    std::map<std::string, RecordedPart> out;
    auto reqs = backend.requests_to(kUploadPath);
    if (reqs.empty()) return out;
    // Keyed by name, so the order of sending is lost and a repeated name would keep its last part.
    // Tests of the order read the request itself.
    for (const auto& p : reqs.back().parts) out[p.name] = p;
    return out;
  }

  static std::vector<std::string> names(const std::map<std::string, RecordedPart>& parts) {
    std::vector<std::string> out;
    for (const auto& [name, _] : parts) out.push_back(name);
    return out;
  }
};

TEST_F(TelemetryUpload, NoTokenNoRequest) {
  auto state = make_state();
  append_event(*state, "launcher", "info", "x");
  auto r = upload_telemetry(*state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no token");
  // The missing token is noticed before any connection is made, and no offsets file is left behind
  // either.
  EXPECT_EQ(backend.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(state->session_dir / ".offsets.json"));
}

TEST_F(TelemetryUpload, FullFilesFirstThenOnlyTheNewTails) {
  auto state = make_state();
  set_upload_token(*state, kToken);
  const fs::path dir = state->session_dir;
  append(dir / "launcher.log", "sync started\n");
  // The token is put into a game line on purpose, so that the search through the folder at the end
  // has something to catch.
  append_game_log_line(*state, "game line 1 " + std::string(kToken));
  append_event(*state, "launcher", "info", "telemetry initialized");
  // No sampler runs in this test, so one sample is placed by hand for append_metrics to write.
  state->samples = {MetricsSample{}};
  append_metrics(*state);
  // The contents are copied before the upload. They serve as the expected parts, and their sizes
  // as the expected offsets.
  const std::string events1 = read_text(dir / "events.jsonl");
  const std::string metrics1 = read_text(dir / "metrics.jsonl");
  const std::string game1 = read_text(dir / "minecraft.log");

  ASSERT_TRUE(upload_telemetry(*state));
  auto reqs = backend.requests_to(kUploadPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(reqs[0].header("User-Agent"), "ozo-launcher/0.1.36");
  // Comparing the whole set of names makes an additional header fail the test as much as a missing
  // one.
  EXPECT_EQ(reqs[0].header_names(), (std::set<std::string>{"host", "accept", "user-agent", "authorization",
                                                           "content-type", "content-length"}));
  std::vector<std::string> sent_order;
  for (const auto& p : reqs[0].parts) sent_order.push_back(p.name);
  // This list keeps the order on the wire, while the one from names() below is sorted by the map.
  EXPECT_EQ(sent_order, (std::vector<std::string>{"session_id", "system", "launcher_log", "minecraft_log", "metrics",
                                                  "events"}));
  auto parts = last_parts();
  EXPECT_EQ(names(parts), (std::vector<std::string>{"events", "launcher_log", "metrics", "minecraft_log",
                                                    "session_id", "system"}));
  EXPECT_EQ(parts["session_id"].data, state->session_id);
  // An empty file name shows that the id goes as a plain form field, unlike the logs.
  EXPECT_EQ(parts["session_id"].filename, "");
  EXPECT_EQ(parts["system"].data, snapshot_json_compact(state->snapshot));
  EXPECT_EQ(parts["launcher_log"].data, "sync started\n");
  EXPECT_EQ(parts["minecraft_log"].data, game1);
  EXPECT_EQ(parts["metrics"].data, metrics1);
  EXPECT_EQ(parts["events"].data, events1);
  const std::pair<const char*, const char*> files[] = {{"launcher_log", "launcher.log"},
                                                       {"minecraft_log", "minecraft.log"},
                                                       {"metrics", "metrics.jsonl"},
                                                       {"events", "events.jsonl"}};
  for (const auto& [part, file] : files) {
    EXPECT_EQ(parts[part].filename, file);
    EXPECT_EQ(parts[part].content_type, "text/plain");
  }
  // The offsets count bytes, not lines: "sync started\n" is 12 characters and the line break, so
  // 13.
  EXPECT_EQ(parse_offsets(read_text(dir / ".offsets.json")),
            (UploadOffsets{{"launcher_log", 13},
                           {"minecraft_log", game1.size()},
                           {"metrics", metrics1.size()},
                           {"events", events1.size()}}));

  // Only what was added since goes next; unchanged logs send no part.
  append_event(*state, "minecraft", "info", "second");
  // The fake clock has not moved, so this line gets the stamp 1700000000 expected below.
  append_game_log_line(*state, "game line 2");
  ASSERT_TRUE(upload_telemetry(*state));
  parts = last_parts();
  // launcher_log and metrics are gone from the list because neither file has grown since the first
  // upload.
  EXPECT_EQ(names(parts), (std::vector<std::string>{"events", "minecraft_log", "session_id", "system"}));
  EXPECT_EQ(parts["events"].data, read_text(dir / "events.jsonl").substr(events1.size()));
  EXPECT_EQ(parts["minecraft_log"].data, "[1700000000] game line 2\n");

  // Nothing new: the request still goes, with the id and the snapshot only.
  std::string offsets = read_text(dir / ".offsets.json");
  ASSERT_TRUE(upload_telemetry(*state));
  EXPECT_EQ(backend.requests_to(kUploadPath).size(), 3u);
  EXPECT_EQ(names(last_parts()), (std::vector<std::string>{"session_id", "system"}));
  // With no new bytes delivered, the offsets must read the same as before.
  EXPECT_EQ(read_text(dir / ".offsets.json"), offsets);

  // No file of the session carries the token.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(read_text(e.path()).find(kToken), std::string::npos) << e.path();
}

TEST_F(TelemetryUpload, FailedAnswersKeepTheOffsetsSoTheSameTailsGoAgain) {
  auto state = make_state();
  set_upload_token(*state, kToken);
  append_event(*state, "a", "info", "one");
  // The answers are used up one per request: a success, three failures, then the final 204.
  backend.route("POST", kUploadPath,
                std::vector<Answer>{Answer::status_only(200), Answer::text(503, "busy"), Answer::status_only(404),
                                    Answer::status_only(599), Answer::status_only(204)});
  ASSERT_TRUE(upload_telemetry(*state));
  const std::string offsets = read_text(state->session_dir / ".offsets.json");
  // The file's size right after the first success is where each later tail has to start.
  const std::size_t sent = read_text(state->session_dir / "events.jsonl").size();

  append_event(*state, "a", "info", "two");
  // The error text carries the status with its reason phrase, and 599 shows the form for a code
  // without one.
  for (const char* expected : {"HTTP 503 Service Unavailable", "HTTP 404 Not Found", "HTTP 599 <unknown status code>"}) {
    auto r = upload_telemetry(*state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), expected);
    // Checked after each failure, because an offset moved too early would lose the event "two" for
    // good.
    EXPECT_EQ(read_text(state->session_dir / ".offsets.json"), offsets);
  }
  append_event(*state, "a", "info", "three");
  ASSERT_TRUE(upload_telemetry(*state));  // 204 counts as success
  const std::string all = read_text(state->session_dir / "events.jsonl");
  // "two" was refused three times and "three" was added later, so both arrive together in one
  // tail.
  EXPECT_EQ(last_parts()["events"].data, all.substr(sent));
  EXPECT_EQ(parse_offsets(read_text(state->session_dir / ".offsets.json"))["events"], all.size());
}

TEST_F(TelemetryUpload, UnreachableBackendIsAPostError) {
  // Replaces the address that SetUp stored, before make_state reads it.
  backend_url = "http://127.0.0.1:" + std::to_string(closed_port());
  auto state = make_state();
  set_upload_token(*state, kToken);
  append_event(*state, "a", "info", "one");
  auto r = upload_telemetry(*state);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix. The rest of the text depends on the system's
  // connection error.
  EXPECT_EQ(r.error().text().rfind("post: ", 0), 0u) << r.error().text();
  EXPECT_FALSE(fs::exists(state->session_dir / ".offsets.json"));
}

TEST_F(TelemetryUpload, CorruptOffsetsFileLeadsToAFullResend) {
  auto state = make_state();
  set_upload_token(*state, kToken);
  append_event(*state, "a", "info", "one");
  append_game_log_line(*state, "line");
  const fs::path offsets = state->session_dir / ".offsets.json";
  // Three kinds of damage: JSON cut short, a negative count, and a value that is not an object.
  // The second names only events, yet minecraft_log must go in full as well, so the whole file is
  // discarded.
  for (const char* bad : {"{\"events\": 5", "{\"events\": -1}", "[1, 2]"}) {
    std::ofstream(offsets, std::ios::binary | std::ios::trunc) << bad;
    ASSERT_TRUE(upload_telemetry(*state));
    auto parts = last_parts();
    EXPECT_EQ(parts["events"].data, read_text(state->session_dir / "events.jsonl")) << bad;
    EXPECT_EQ(parts["minecraft_log"].data, read_text(state->session_dir / "minecraft.log")) << bad;
    // The rewritten file holds one entry for each of the two logs that were sent and nothing from
    // the damaged text.
    EXPECT_EQ(parse_offsets(read_text(offsets)).size(), 2u) << bad;
  }
  // Keys that name no log survive the rewrite.
  std::ofstream(offsets, std::ios::binary | std::ios::trunc) << "{\"events\": 0, \"from_an_older_build\": 7}";
  // The unknown key must come back with its value 7, so a save has to carry over entries that it
  // does not use itself.
  ASSERT_TRUE(upload_telemetry(*state));
  EXPECT_EQ(parse_offsets(read_text(offsets))["from_an_older_build"], 7u);
}

TEST_F(TelemetryUpload, MissingLauncherLogIsSkippedAndTrailingSlashesIgnored) {
  // The slashes are added before make_state. If they were kept, the request path would begin with
  // several of them and miss kUploadPath.
  backend_url += "///";
  auto state = make_state();
  set_upload_token(*state, kToken);
  append_event(*state, "a", "info", "one");
  ASSERT_TRUE(upload_telemetry(*state));
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, kUploadPath);
  EXPECT_EQ(names(last_parts()), (std::vector<std::string>{"events", "session_id", "system"}));
  // launcher.log was never created, so it gets neither a part nor an offset entry.
  EXPECT_EQ(parse_offsets(read_text(state->session_dir / ".offsets.json")),
            (UploadOffsets{{"events", fs::file_size(state->session_dir / "events.jsonl")}}));
}

TEST_F(TelemetryUpload, HugeLogGoesInBoundedSlices) {
  // Set before make_state, because tune passes the cap on at that moment.
  tail_cap = 10;
  auto state = make_state();
  set_upload_token(*state, kToken);
  // 25 bytes against a cap of 10: the uploads carry bytes 0 to 9, 10 to 19 and 20 to 24, and the
  // fourth has nothing left.
  append(state->session_dir / "launcher.log", "0123456789abcdefghijKLMNO");
  std::vector<std::string> slices;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(upload_telemetry(*state));
    auto parts = last_parts();
    // The dash marks an upload without this part, which differs from a part with empty data.
    slices.push_back(parts.count("launcher_log") ? parts["launcher_log"].data : "-");
  }
  EXPECT_EQ(slices, (std::vector<std::string>{"0123456789", "abcdefghij", "KLMNO", "-"}));
  EXPECT_EQ(parse_offsets(read_text(state->session_dir / ".offsets.json"))["launcher_log"], 25u);
}

TEST_F(TelemetryUpload, ShrunkLogWaitsUntilItGrowsPastItsOffset) {
  auto state = make_state();
  set_upload_token(*state, kToken);
  const fs::path log = state->session_dir / "launcher.log";
  append(log, "0123456789");
  ASSERT_TRUE(upload_telemetry(*state));
  // The file now has 3 bytes while its offset is 10, so there is no tail to send and the offset
  // stays as it is.
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "abc";
  ASSERT_TRUE(upload_telemetry(*state));
  EXPECT_EQ(last_parts().count("launcher_log"), 0u);
  append(log, "defghijkl");
  ASSERT_TRUE(upload_telemetry(*state));
  // The log has grown to the 12 bytes "abcdefghijkl". Sending resumes at offset 10, so only "kl"
  // goes, and the bytes rewritten below the offset are not sent.
  EXPECT_EQ(last_parts()["launcher_log"].data, "kl");
}

TEST_F(TelemetryUpload, BrokenStateFailsAtOnce) {
  auto state = make_state();
  set_upload_token(*state, kToken);
  // Sets the flag directly instead of throwing under a Guard. The token is present, so the error
  // can only come from the broken state.
  state->broken = true;
  auto r = upload_telemetry(*state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "lock poisoned: poisoned lock: another task failed inside");
  EXPECT_EQ(backend.requests().size(), 0u);
}

TEST_F(TelemetryUpload, LoopFlushesEveryPeriodAndSendsOnlyOnceSignedIn) {
  auto state = make_state();
  state->samples = {MetricsSample{}};
  const fs::path dir = state->session_dir;
  // Starts at a value other than 0, so the check below also fails if the hook never reaches its
  // second call.
  std::size_t requests_before_sign_in = 99;
  // The loop runs on this thread, so the hook acts between passes. Sleep 1 comes before the first
  // pass, sleep 2 after it, and sleep 3 after the second.
  clock->on_sleep = [&](int n) {
    if (n == 2) {
      // One pass without a token: samples flushed, nothing sent.
      requests_before_sign_in = backend.requests().size();
      EXPECT_EQ(lines_of(dir / "metrics.jsonl").size(), 1u);
      EXPECT_FALSE(fs::exists(dir / ".offsets.json"));
      // From here the second pass has both a token and a fresh sample, so it flushes one more line
      // and sends the only request.
      set_upload_token(*state, kToken);
      state->samples = {MetricsSample{}};
    }
    // Drops the last owner during the third sleep. The loop was given only a weak pointer, so it
    // finds the state gone and returns.
    if (n == 3) state.reset();
  };
  telemetry_upload_loop(std::weak_ptr<TelemetryState>(state));
  EXPECT_EQ(requests_before_sign_in, 0u);
  EXPECT_EQ(backend.requests_to(kUploadPath).size(), 1u);
  EXPECT_EQ(lines_of(dir / "metrics.jsonl").size(), 2u);
  // The first wait is 90 seconds and the later ones 300. No fourth sleep follows, which shows that
  // the loop ended when the state was gone.
  EXPECT_EQ(clock->slept, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(90), std::chrono::seconds(300),
                                                                 std::chrono::seconds(300)}));
}

}  // namespace
}  // namespace ozo
