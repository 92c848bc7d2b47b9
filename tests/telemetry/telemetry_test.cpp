/*
 * Checks what a telemetry session writes to its folder and keeps in memory. The states are built
 * on a fake clock and a fake machine, so time stamps and whole lines can be compared exactly. The
 * tests call the append and set functions directly on a state, then read its files back. They also
 * cover the cleanup of an earlier session's leftovers, the redaction of tokens, and the broken
 * flag that stops further changes after a failure under the lock.
 */
#include "telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/thread.h"
#include "telemetry/telemetry_support.h"

namespace ozo {
namespace {

using test::lines_of;
using test::read_text;
using test::SessionFixture;
namespace fs = std::filesystem;

using TelemetryEvents = SessionFixture;

TEST_F(TelemetryEvents, CreateNamesTheSessionAndWritesTheSnapshot) {
  auto state = make_state();
  // The fake clock has not moved since the state was made, so the same time must give the same id.
  EXPECT_EQ(state->session_id, session_id_at(clock->wall_now()));
  EXPECT_EQ(state->session_dir, data.path() / "telemetry" / state->session_id);
  EXPECT_EQ(state->backend_url, "http://127.0.0.1:1");
  EXPECT_EQ(read_text(state->session_dir / "system.json"), snapshot_json_indented(state->snapshot));
  EXPECT_EQ(state->snapshot.hwid, "pending");
  EXPECT_FALSE(state->upload_token);
  EXPECT_FALSE(state->game_pid);
  // Creating a state writes no event. The "telemetry initialized" line comes with init_telemetry,
  // which these tests do not call.
  EXPECT_FALSE(fs::exists(state->session_dir / "events.jsonl"));
}

// Saves cut short in the last session (its snapshot at start, its upload
// offsets later) leave temporary files; the next session's start removes
// them and nothing else.
TEST_F(TelemetryEvents, CreateRemovesTheLastSessionsCutSaves) {
  const fs::path sessions = data.path() / "telemetry";
  const fs::path older = sessions / "s00000190000000aa-0000abcd";
  const fs::path last = sessions / "s00000190000000ab-00001234";
  for (const fs::path& dir : {older, last}) {
    fs::create_directories(dir);
    // Two temporary names belong to files that are saved whole and must go. The last one has a
    // similar suffix but belongs to events.jsonl, so it must stay.
    for (const char* name : {"system.json", "events.jsonl", "system.json.tmp-Xy12Z9", ".offsets.json.tmp-77-1-0",
                             "events.jsonl.tmp-notours"})
      test::write_text(dir / name, "x");
  }
  auto state = make_state();
  // A set is used because directory_iterator promises no order.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(last)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"system.json", "events.jsonl", "events.jsonl.tmp-notours"}));
  EXPECT_EQ(read_text(state->session_dir / "system.json"), snapshot_json_indented(state->snapshot));
}

TEST_F(TelemetryEvents, EachEventIsOneLine) {
  auto state = make_state();
  append_event(*state, "launcher", "info", "telemetry initialized");
  // Moves the stamp from 1700000000 to 1700000003 for the second event.
  clock->advance(std::chrono::seconds(3));
  append_event(*state, "test", "warn", "a \"quoted\" \\ path\nand a second line");
  auto lines = lines_of(state->session_dir / "events.jsonl");
  // Still two lines, although the second message contains a line break: JSON escapes it, so one
  // event can't spill over several lines.
  ASSERT_EQ(lines.size(), 2u);
  // The raw comparison fixes the order of the keys and the spacing. The second line is parsed
  // instead, to show that quotes, backslash and line break come back unchanged.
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
  // A later pid replaces the earlier one in the state, while each call adds its own event, hence
  // two lines below.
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
  // With its folder gone, a write must neither throw nor create the folder again.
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
  EXPECT_EQ(read_text(state->session_dir / "minecraft.log"),
            "[1700000000] [12:00:00] [Render thread/INFO]: Setting user: Steve\n[1700000002] Загрузка мира\n");
  // Two lines are in already and this adds kGameLogRing - 1 more. With a ring of 5000 that makes
  // 5001, so exactly the first line drops out and the second becomes the front.
  for (std::size_t i = 2; i <= kGameLogRing; ++i) append_game_log_line(*state, "line " + std::to_string(i));
  ASSERT_EQ(state->game_log_lines.size(), kGameLogRing);
  EXPECT_EQ(state->game_log_lines.front().line, "Загрузка мира");
  EXPECT_EQ(state->game_log_lines.front().at, 1700000002u);
  EXPECT_EQ(state->game_log_lines.back().line, "line 5000");
  // Only the memory copy is bounded. The file keeps all 5001 lines.
  EXPECT_EQ(lines_of(state->session_dir / "minecraft.log").size(), kGameLogRing + 1);
}

TEST_F(TelemetryEvents, TokensNeverReachTheFiles) {
  auto state = make_state();
  const std::string first = "tok-first-0123456789";
  const std::string second = "tok-second-abcdefghij";
  set_upload_token(*state, first);
  // Replacing the token must not make the first one printable again: both are looked for in the
  // lines that follow.
  set_upload_token(*state, second);
  EXPECT_EQ(state->upload_token, second);
  // The game prints its arguments; a panic text may quote a request.
  append_game_log_line(*state, "args: --accessToken " + first + " --uuid 1234");
  // The token appears twice with nothing between, so each occurrence has to be replaced, not just
  // the first.
  append_event(*state, "panic", "error", "panicked at x:\nBearer " + second + second);
  std::string log = read_text(state->session_dir / "minecraft.log");
  std::string events = read_text(state->session_dir / "events.jsonl");
  EXPECT_EQ(log, "[1700000000] args: --accessToken ***REDACTED*** --uuid 1234\n");
  EXPECT_NE(events.find("Bearer ***REDACTED******REDACTED***"), std::string::npos);
  // The copy in memory is redacted as well, not only the file.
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
    // The Guard is destroyed while the exception unwinds through it, and that is what marks the
    // state as broken.
    TelemetryState::Guard guard(*state);
    throw std::runtime_error("half-way through an update");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state->broken);
  append_event(*state, "launcher", "info", "after");
  append_game_log_line(*state, "after");
  // The setters are refused too: the pid stays empty and the token keeps its earlier value.
  set_game_pid(*state, 5);
  set_upload_token(*state, "token-after-12345");
  EXPECT_FALSE(fs::exists(state->session_dir / "events.jsonl"));
  EXPECT_FALSE(fs::exists(state->session_dir / "minecraft.log"));
  EXPECT_FALSE(state->game_pid);
  EXPECT_EQ(state->upload_token, "token-before-12345");
  // An exception that starts and ends inside the scope does not count.
  auto other = make_state();
  {
    // Here the exception is caught before the Guard's scope ends, so the Guard is destroyed
    // normally and the state stays usable.
    TelemetryState::Guard guard(*other);
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(other->broken);
}

TEST(TelemetryPanic, ReportForm) {
  // Without a message the report ends after the place, with no colon or line break.
  EXPECT_EQ(panic_report({"thread 'ozo-x'", std::nullopt}), "panicked at thread 'ozo-x'");
  EXPECT_EQ(panic_report({"src/a.cpp:10:5", "bad"}), "panicked at src/a.cpp:10:5:\nbad");
  // A state that is gone records nothing and does not crash.
  record_panic(std::weak_ptr<TelemetryState>(), {"x", "y"});
}

}  // namespace
}  // namespace ozo
