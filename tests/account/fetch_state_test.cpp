/*
 * Drives the fetch state through its cycle with a fake clock, so no test waits in real time.
 * begin_fetch_if_due claims the state for a fetch, store_fetch_outcome ends that fetch and records
 * its time, and mark_stale makes the next one due early. The last test checks what each kind of
 * outcome does to the data and the error already stored.
 */
#include <gtest/gtest.h>

#include "account/fetch_state.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;

// Small stand-alone record; its default value 0 can be told apart from the stored 1 and 2.
struct FetchRec {
  int v = 0;
  bool operator==(const FetchRec&) const = default;
};

RequestResult<FetchRec> fetch_failure(int status, std::string text) { return std::unexpected(RequestFailure{std::move(text), status}); }

TEST(FetchSchedule, DueNeverLoadingTwiceAndAfterTheInterval) {
  FakeClock clock;
  auto state = make_fetch_state<FetchRec>();
  EXPECT_TRUE(begin_fetch_if_due(state, clock.now(), 60s)) << "never fetched";
  EXPECT_FALSE(begin_fetch_if_due(state, clock.now(), 60s)) << "a running fetch blocks";
  clock.advance(10min);
  EXPECT_FALSE(begin_fetch_if_due(state, clock.now(), 60s)) << "however long it runs";

  // The interval counts from this moment. The fetch began ten minutes earlier, so counting from
  // its start would make the next one due at once.
  store_fetch_outcome<FetchRec>(state, clock.now(), FetchRec{1}, NotFoundRule::Failure);
  clock.advance(59s);
  EXPECT_FALSE(begin_fetch_if_due(state, clock.now(), 60s));
  clock.advance(1s);
  EXPECT_TRUE(begin_fetch_if_due(state, clock.now(), 60s)) << "60 s after the end";
}

TEST(FetchSchedule, AStaleMarkDuringAFetchIsOverwrittenByItsEnd) {
  FakeClock clock;
  auto state = make_fetch_state<FetchRec>();
  store_fetch_outcome<FetchRec>(state, clock.now(), FetchRec{1}, NotFoundRule::Failure);
  // No time has passed since the store, so without this mark the 30 s interval would still refuse
  // a fetch.
  mark_stale(state);
  EXPECT_TRUE(begin_fetch_if_due(state, clock.now(), 30s)) << "stale: due at once";
  mark_stale(state);
  EXPECT_FALSE(begin_fetch_if_due(state, clock.now(), 30s)) << "still running";
  store_fetch_outcome<FetchRec>(state, clock.now(), FetchRec{2}, NotFoundRule::Failure);
  EXPECT_FALSE(begin_fetch_if_due(state, clock.now(), 30s)) << "the end made it fresh again";
}

TEST(FetchSchedule, OutcomesAndTheNotFoundRules) {
  FakeClock clock;
  // `data` and `error` are what the snapshot should hold after the outcome, given a stored record
  // of 1 and an earlier error.
  struct Case {
    const char* what;
    NotFoundRule rule;
    RequestResult<FetchRec> outcome;
    std::optional<FetchRec> data;
    std::optional<std::string> error;
  } cases[] = {
      {"success replaces", NotFoundRule::Failure, FetchRec{2}, FetchRec{2}, std::nullopt},
      {"failure keeps the record", NotFoundRule::Failure, fetch_failure(500, "500: boom"), FetchRec{1}, "500: boom"},
      {"404 of the history is a failure", NotFoundRule::Failure, fetch_failure(404, "404: gone"), FetchRec{1}, "404: gone"},
      {"404 of the account keeps it", NotFoundRule::KeepData, fetch_failure(404, "404: gone"), FetchRec{1}, std::nullopt},
      {"404 of the statistics empties them", NotFoundRule::StoreEmpty, fetch_failure(404, "404: gone"), FetchRec{}, std::nullopt},
      {"a text that begins with 404 is no status", NotFoundRule::StoreEmpty, fetch_failure(0, "404 bytes lost"), FetchRec{1},
       "404 bytes lost"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = make_fetch_state<FetchRec>();
    // Stores a record, then an error beside it. A case that expects no error therefore proves that
    // the old one was cleared, and one that expects 1 proves that the record survived.
    store_fetch_outcome<FetchRec>(state, clock.now(), FetchRec{1}, c.rule);
    store_fetch_outcome<FetchRec>(state, clock.now(), fetch_failure(502, "502: earlier"), c.rule);
    // Asking one hour ahead gets past the 60 s interval and sets the loading flag that the outcome
    // must take down.
    ASSERT_TRUE(begin_fetch_if_due(state, clock.now() + 1h, 60s));
    // The outcome is moved out of the table, which is why the loop takes its cases by non-const
    // reference.
    store_fetch_outcome<FetchRec>(state, clock.now(), std::move(c.outcome), c.rule);
    auto s = snapshot(state);
    EXPECT_FALSE(s.loading);
    EXPECT_TRUE(s.fetched_at);
    EXPECT_EQ(s.data, c.data);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.error.has_value(), s.error_message.has_value()) << "the user text comes with the error";
  }
}

}  // namespace
}  // namespace ozo
