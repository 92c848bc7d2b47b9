/*
 * Pins down when ProjectCache asks for a fetch and what it keeps when one ends, with strings as
 * items and a hand-moved clock. The caller does the fetching: check returns the present items and
 * says whether to start, and store or store_error must follow to end the loading state. The rules
 * differ in interval, in what happens to a missing entry and in whether an error text is kept.
 */
#include "catalog/project_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ozo {
namespace {

using namespace std::chrono_literals;
using List = std::vector<std::string>;

struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  ProjectCache<List> cache;
  // The cache shares the fixture's clock, so advancing it ages the entries without sleeping.
  explicit Fixture(CacheRule rule) : cache(rule, clock) {}
};

const CacheRule kMedia{180s, MissingEntry::Drop, true};
const CacheRule kNews{300s, MissingEntry::Insert, true};
const CacheRule kPreview{30s, MissingEntry::Insert, false};

// The check that returns start_fetch also marks the entry as loading; later frames see that mark
// and start nothing until store clears it.
TEST(ProjectCache, FirstReadStartsExactlyOneFetchUntilTheStore) {
  Fixture f(kMedia);
  auto first = f.cache.check("p1");
  EXPECT_TRUE(first.start_fetch);
  EXPECT_TRUE(first.loading);
  EXPECT_TRUE(first.items.empty());
  for (int frame = 0; frame < 5; ++frame) {
    f.clock->advance(1h);  // a loading entry is never due, however old
    EXPECT_FALSE(f.cache.check("p1").start_fetch);
  }
  f.cache.store("p1", {"a", "b"});
  auto settled = f.cache.check("p1");
  EXPECT_FALSE(settled.start_fetch);
  EXPECT_FALSE(settled.loading);
  EXPECT_EQ(settled.items, (List{"a", "b"}));
  // Another project is independent.
  EXPECT_TRUE(f.cache.check("p2").start_fetch);
}

// An entry exactly as old as its interval is still fresh; one millisecond more makes it due. Were
// the age counted from the check, the 7 seconds of fetching would make it due too early.
TEST(ProjectCache, RefreshIsStrictlyAfterTheIntervalCountedFromTheStore) {
  struct Case {
    CacheRule rule;
    std::chrono::milliseconds interval;
  };
  for (const Case& c : {Case{kMedia, 180s}, Case{kNews, 300s}, Case{kPreview, 30s}}) {
    Fixture f(c.rule);
    f.cache.check("p");
    f.clock->advance(7s);  // the fetch takes a while; the interval runs from its end
    f.cache.store("p", {"x"});
    f.clock->advance(c.interval);
    EXPECT_FALSE(f.cache.check("p").start_fetch) << c.interval.count();
    f.clock->advance(1ms);
    auto due = f.cache.check("p");
    EXPECT_TRUE(due.start_fetch);
    EXPECT_TRUE(due.loading);
    EXPECT_EQ(due.items, List{"x"});  // the old list stays on screen meanwhile
    EXPECT_FALSE(f.cache.check("p").start_fetch);
  }
}

TEST(ProjectCache, FailureKeepsTheLastGoodListAndMovesFetchedAt) {
  Fixture f(kMedia);
  f.cache.check("p");
  f.cache.store("p", {"good"});
  f.clock->advance(181s);
  ASSERT_TRUE(f.cache.check("p").start_fetch);
  f.clock->advance(2s);
  f.cache.store_error("p", "HTTP 500");
  auto e = f.cache.entry("p");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->items, List{"good"});
  EXPECT_EQ(e->error, "HTTP 500");
  EXPECT_FALSE(e->loading);
  // A failure moves the time as well; otherwise the entry would stay due and a broken source would
  // be asked again on every frame.
  EXPECT_EQ(e->fetched_at, f.clock->now());
  // The failure is retried only after the interval; a success clears it.
  f.clock->advance(180s);
  EXPECT_FALSE(f.cache.check("p").start_fetch);
  f.clock->advance(1ms);
  auto retry = f.cache.check("p");
  ASSERT_TRUE(retry.start_fetch);
  EXPECT_EQ(retry.error, "HTTP 500");  // kept while the retry runs
  // An empty list is a valid success: it replaces "good" and clears the error.
  f.cache.store("p", {});
  EXPECT_FALSE(f.cache.entry("p")->error);
  EXPECT_TRUE(f.cache.entry("p")->items.empty());
}

TEST(ProjectCache, StoreRulesForAMissingEntry) {
  Fixture media(kMedia);
  // No check came first, so there is no entry. Under Drop both results vanish, and a late reply
  // cannot bring an entry back.
  media.cache.store("ghost", {"x"});
  media.cache.store_error("ghost", "HTTP 404");
  EXPECT_FALSE(media.cache.entry("ghost"));

  Fixture news(kNews);
  // Under Insert the same call creates a settled entry with the error and no items.
  news.cache.store_error("n", "bad JSON: x");
  ASSERT_TRUE(news.cache.entry("n"));
  EXPECT_EQ(news.cache.entry("n")->error, "bad JSON: x");
  EXPECT_TRUE(news.cache.entry("n")->items.empty());
  EXPECT_FALSE(news.cache.check("n").start_fetch);  // stored now: not due

  Fixture preview(kPreview);
  // The third rule field is false here, so store_error ends the fetch and keeps the items but
  // records no message.
  preview.cache.check("v");
  preview.cache.store("v", {"banner"});
  preview.cache.store_error("v", "HTTP 500");
  auto e = preview.cache.entry("v");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->error);  // a failed preview leaves no text
  EXPECT_EQ(e->items, List{"banner"});
}

TEST(ProjectCache, StatusCountsNoEntryAsLoading) {
  Fixture f(kMedia);
  // A project that was never read has no entry, and status reports it as loading and not as an
  // empty result.
  EXPECT_TRUE(f.cache.status("p").first);
  f.cache.check("p");
  f.cache.store_error("p", "HTTP 503");
  auto [loading, error] = f.cache.status("p");
  EXPECT_FALSE(loading);
  EXPECT_EQ(error, "HTTP 503");
}

}  // namespace
}  // namespace ozo
