/*
 * Tests the preview record, its cache and its fetch against a fake backend and a clock moved by
 * hand. A read returns what the cache holds at once and, when the entry is due, starts a fetch
 * that stores its outcome in the background. The tests therefore read, wait until the entry has
 * settled, and read again to see the effect. A failed fetch must leave the last good record in
 * place.
 */
#include "catalog/preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "social/counting_repaint.h"
#include "support/fake_backend.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

using test::CountingRepaint;

// A missing field takes its default and an unknown key is skipped, but a null or wrongly typed
// value rejects the record. The number 9223372036854775808 is one above the largest signed 64-bit
// value.
TEST(PreviewRecord, MissingFieldsDefaultAndAnyBadFieldFailsTheWhole) {
  auto only_banner = json::read<PreviewData>(R"({"banner_url":"/b.png","extra":{"x":[1]}} )");
  ASSERT_TRUE(only_banner);
  EXPECT_EQ(*only_banner, (PreviewData{"", "/b.png", "", {}, 0}));

  auto full = json::read<PreviewData>(
      R"({"tagline":"t","banner_url":"https://c/b.png","accent_color":"#112233","screenshots":["a","b"],"updated_at":-5})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (PreviewData{"t", "https://c/b.png", "#112233", {"a", "b"}, -5}));

  for (const char* bad : {
           R"({"tagline":null})",
           R"({"updated_at":1.5})",
           R"({"updated_at":9223372036854775808})",
           R"({"accent_color":83})",
           R"({"screenshots":["a",null]})",
           R"({"tagline":"a","tagline":"b"})",
           R"({} x)",
           R"([])",
       })
    EXPECT_FALSE(json::read<PreviewData>(bad)) << bad;
}

// Members are initialised in the order written, so the clock has to stand before the cache that is
// built with it.
struct PreviewFixture {
  FakeBackend be;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  PreviewCacheHandle cache = std::make_shared<PreviewCache>(kPreviewCacheRule, clock);
  std::shared_ptr<CountingRepaint> repaint = std::make_shared<CountingRepaint>();

  // The two extra slashes make each read depend on the base address being trimmed.
  PreviewData read(std::string_view id) { return get_instance_preview(cache, repaint, be.base_url() + "//", id); }
  // Waits in real time, at least 10 seconds before giving up, because the fetch runs on its own
  // thread and moving the fake clock does not hurry it. A missing entry counts as not settled.
  bool settled(std::string_view id) {
    for (int i = 0; i < 2000; ++i) {
      auto e = cache->entry(id);
      if (e && !e->loading) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST(PreviewCacheFetch, OneFetchPerStaleEntryAndFailuresKeepTheLastGoodRecord) {
  PreviewFixture f;
  const std::string path = "/api/launcher/instances/p1/preview";
  // The answers are used in order, one per request: a good record, a null tagline, a 500, then a
  // new record.
  f.be.route("GET", path,
             std::vector<Answer>{Answer::json(200, R"({"banner_url":"/b.png","accent_color":"#83B65C","updated_at":7})"),
                                 Answer::json(200, R"({"tagline":null})"), Answer::status_only(500),
                                 Answer::json(200, R"({"banner_url":"/c.png","updated_at":8})")});

  // The first read hands back the default record and starts one fetch;
  // frames before the store start nothing more.
  EXPECT_EQ(f.read("p1"), PreviewData{});
  EXPECT_EQ(f.read("p1"), PreviewData{});
  ASSERT_TRUE(f.settled("p1"));
  ASSERT_EQ(f.be.count("GET", path), 1u);
  const auto req = f.be.requests_to(path).at(0);
  EXPECT_EQ(req.target, path);  // trailing slashes of the base dropped
  EXPECT_FALSE(req.header("Authorization"));
  EXPECT_FALSE(req.header("User-Agent"));
  EXPECT_EQ(f.repaint->requests.load(), 1);
  const PreviewData good{"", "/b.png", "#83B65C", {}, 7};
  EXPECT_EQ(f.read("p1"), good);

  // 30.000 s later: still fresh; 30.001 s: the next fetch (a null tagline)
  // fails as a whole and keeps the good record.
  f.clock->advance(30s);
  EXPECT_EQ(f.read("p1"), good);
  EXPECT_EQ(f.be.count("GET", path), 1u);
  f.clock->advance(1ms);
  // This call starts the second fetch and still returns the old record; the read after settling
  // shows that the bad reply did not replace it.
  EXPECT_EQ(f.read("p1"), good);
  ASSERT_TRUE(f.settled("p1"));
  EXPECT_EQ(f.be.count("GET", path), 2u);
  EXPECT_EQ(f.read("p1"), good);

  // A 500 keeps it too; the next good reply replaces it.
  f.clock->advance(31s);
  // Called only to start the fetch; the record is compared once it has settled.
  f.read("p1");
  ASSERT_TRUE(f.settled("p1"));
  EXPECT_EQ(f.read("p1"), good);
  f.clock->advance(31s);
  f.read("p1");
  ASSERT_TRUE(f.settled("p1"));
  EXPECT_EQ(f.read("p1"), (PreviewData{"", "/c.png", "", {}, 8}));
  EXPECT_EQ(f.be.count("GET", path), 4u);
  EXPECT_FALSE(f.cache->entry("p1")->error);
}

// These ids are refused inside the read itself, so the entry can be checked right away without
// waiting for a thread.
TEST(PreviewCacheFetch, AnIdThatCannotNameAnInstanceIsNeverRequestedAndRetriesLater) {
  PreviewFixture f;
  for (const char* id : {"..", "a/b", "c:d", ""}) {
    EXPECT_EQ(f.read(id), PreviewData{}) << id;
    auto e = f.cache->entry(id);
    ASSERT_TRUE(e) << id;
    EXPECT_FALSE(e->loading) << id;  // settled at once, not loading for good
  }
  EXPECT_TRUE(f.be.requests().empty());
  // Settled means the 30 s rule holds: no fetch storm on every frame.
  EXPECT_FALSE(f.cache->check("..").start_fetch);
  f.clock->advance(31s);
  EXPECT_TRUE(f.cache->check("..").start_fetch);
}

TEST(PreviewCacheFetch, ATimeOutKeepsTheRecord) {
  FakeBackend be;
  Answer slow = Answer::json(200, R"({"tagline":"late"})");
  // The delay lies far above the 200 ms limit set below. The second call uses the default options
  // on the same route and succeeds, so the limit alone explains the first failure.
  slow.head_delay = 1500ms;
  be.route("GET", "/api/launcher/instances/q/preview", slow);
  http::ClientOptions options = preview_client_options();
  options.request_timeout = 200ms;
  EXPECT_FALSE(fetch_preview(be.base_url(), "q", options));
  EXPECT_TRUE(fetch_preview(be.base_url(), "q"));
}

}  // namespace
}  // namespace ozo
