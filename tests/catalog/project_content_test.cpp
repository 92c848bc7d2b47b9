/*
 * Tests the media, reviews and news lists of a project: parsing, address rules and background
 * fetching. read_content is the single entry point for all three; it takes a cache, a base
 * address, an id, a description of the fetch and a repaint handle, and returns the cached state at
 * once. The fetch ends on another thread by storing a list or an error, so tests wait for the
 * entry to settle before looking at it. Most use a fake backend, and the timed ones a hand-moved
 * clock.
 */
#include "catalog/project_content.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/json.h"
#include "social/counting_repaint.h"
#include "support/fake_backend.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

using test::CountingRepaint;

// One bad element rejects the whole array, so a list is never stored in part. Optional fields fall
// back to an empty string, false or 0 when absent, but an explicit null is an error. Star values
// such as 7 and -1 pass through unchanged; reading does not check their range.
TEST(ProjectContentRecords, ReadWholeRepliesOrFailAsAWhole) {
  auto media = json::read<std::vector<MediaItem>>(
      R"([{"id":1,"kind":"image","url":"/a.png","caption":"c","extra":[1]},{"id":-2,"kind":"video","url":"http://x"}])");
  ASSERT_TRUE(media);
  EXPECT_EQ(*media, (std::vector<MediaItem>{{1, "image", "/a.png", "c"}, {-2, "video", "http://x", ""}}));

  auto reviews = json::read<std::vector<ReviewItem>>(
      R"([{"user_id":1,"username":"u","stars":7,"review":"r"},{"user_id":2,"username":"v","stars":-1,"review":"","created_at":5}])");
  ASSERT_TRUE(reviews);
  EXPECT_EQ((*reviews)[0].created_at, 0);
  EXPECT_EQ((*reviews)[1].created_at, 5);

  auto news = json::read<std::vector<NewsItem>>(R"([{"id":3,"title":"t"}])");
  ASSERT_TRUE(news);
  EXPECT_EQ(*news, (std::vector<NewsItem>{{3, "t", "", "", false, 0}}));

  const char* bad_media[] = {
      R"([{"id":1,"kind":"image","url":"/a","caption":null}])",    // null
      R"([{"id":1,"kind":"image"}])",                              // no url
      R"([{"id":1.5,"kind":"image","url":"/a"}])",                 // fraction
      R"([{"id":1,"id":2,"kind":"image","url":"/a"}])",            // repeated key
      R"([{"id":9223372036854775808,"kind":"image","url":"/a"}])", // out of range
      R"({"id":1,"kind":"image","url":"/a"})",                     // not an array
      R"([{"id":1,"kind":"image","url":"/a"}] x)",                 // trailing text
  };
  for (const char* body : bad_media) EXPECT_FALSE(json::read<std::vector<MediaItem>>(body)) << body;
  EXPECT_FALSE(json::read<std::vector<ReviewItem>>(R"([{"user_id":1,"username":"u","stars":"3","review":""}])"));
  EXPECT_FALSE(json::read<std::vector<ReviewItem>>(R"([{"user_id":1,"username":"u","stars":3,"review":"","created_at":null}])"));
  EXPECT_FALSE(json::read<std::vector<NewsItem>>(R"([{"id":1,"title":"t","body":null}])"));
  EXPECT_FALSE(json::read<std::vector<NewsItem>>(R"([{"id":1}])"));
}

// The kind "video" decides by itself and is matched exactly. Otherwise the address decides, in any
// letter case, by a known video host or by its ending; "a.mp4?x=1" ends in the query and so counts
// as a picture.
TEST(ProjectContentUrls, VideoDetection) {
  struct Case {
    const char* kind;
    const char* url;
    bool video;
  } cases[] = {
      {"video", "http://h/pic.png", true},
      {"Video", "http://h/pic.png", false},  // kind is exact
      {"image", "https://WWW.YOUTUBE.COM/watch?v=1", true},
      {"image", "https://youtu.be/abc", true},
      {"image", "https://vimeo.com/42", true},
      {"image", "http://h/CLIP.MP4", true},
      {"image", "http://h/a.webm", true},
      {"image", "http://h/a.mov", true},
      {"image", "http://h/a.mp4?x=1", false},  // query after the ending: a picture
      {"image", "http://h/a.png", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_video_media(c.kind, c.url), c.video) << c.kind << " " << c.url;
}

TEST(ProjectContentUrls, RelativeAddressesJoinWithOneSlashAndOnlyWebSchemesPass) {
  struct Case {
    const char* base;
    const char* url;
    std::optional<std::string> out;
  } cases[] = {
      {"http://b:1", "/m/a.png", "http://b:1/m/a.png"},
      {"http://b:1///", "m/a.png", "http://b:1/m/a.png"},
      {"http://b:1/", "//m/a.png", "http://b:1/m/a.png"},
      {"http://b:1", "https://cdn/x.png", "https://cdn/x.png"},
      {"http://b:1", "HTTP://cdn/x.png", std::nullopt},  // "http" prefix test is case-sensitive: a relative path with a scheme
      {"http://b:1", "httpfoo/x.png", std::nullopt},
      {"http://b:1", "m/a:b.png", "http://b:1/m/a:b.png"},
      {"http://b:1", "http:/x", std::nullopt},
      {"http://b:1", "file:///etc/passwd", std::nullopt},
      {"http://b:1", "javascript:alert(1)", std::nullopt},
      {"ftp://b", "/x.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_content_url(c.base, c.url), c.out) << c.base << " + " << c.url;
}

template <class T>
std::optional<CacheEntry<std::vector<T>>> wait_settled(const ProjectCache<std::vector<T>>& cache, std::string_view id) {
  // Polls for at least 10 seconds of real time, since the fetch thread does not follow a fake
  // clock.
  for (int i = 0; i < 2000; ++i) {
    auto e = cache.entry(id);
    if (e && !e->loading) return e;
    std::this_thread::sleep_for(5ms);
  }
  // After the wait runs out the entry is returned as it is, perhaps still loading or absent, so
  // the caller's checks fail instead of the test hanging.
  return cache.entry(id);
}

TEST(ProjectContentFetch, RequestsTheRightPathsAndStoresLists) {
  FakeBackend be;
  be.route("GET", "/api/launcher/instances/p-1/media", Answer::json(200, R"([{"id":1,"kind":"image","url":"/a"}])"));
  be.route("GET", "/api/launcher/instances/p-1/reviews",
           Answer::json(200, R"([{"user_id":1,"username":"u","stars":4,"review":"ok"}])"));
  be.route("GET", "/api/launcher/instances/p-1/news", Answer::json(200, "[]"));
  auto repaint = std::make_shared<CountingRepaint>();
  auto media = std::make_shared<MediaCache>(kMediaCacheRule);
  auto reviews = std::make_shared<ReviewsCache>(kReviewsCacheRule);
  auto news = std::make_shared<NewsCache>(kNewsCacheRule);
  // The trailing slashes must disappear, or the requests would miss the routes registered above.
  const std::string base = be.base_url() + "//";

  // The first read of an empty cache starts the fetch and reports loading; the list arrives later
  // through the cache.
  EXPECT_TRUE(read_content<MediaItem>(media, base, "p-1", media_fetch(), repaint).loading);
  read_content<ReviewItem>(reviews, base, "p-1", reviews_fetch(), repaint);
  read_content<NewsItem>(news, base, "p-1", news_fetch(), repaint);
  auto m = wait_settled(*media, "p-1");
  auto r = wait_settled(*reviews, "p-1");
  auto n = wait_settled(*news, "p-1");
  ASSERT_TRUE(m && r && n);
  EXPECT_EQ(m->items.size(), 1u);
  EXPECT_FALSE(m->error);
  EXPECT_EQ(r->items.at(0).username, "u");
  EXPECT_TRUE(n->items.empty());
  EXPECT_FALSE(n->error);
  // An entry can settle a moment before its repaint request is counted, so the test waits for the
  // third one and then checks that there are exactly three.
  test::wait_for([&] { return repaint->requests >= 3; }, 1s, 5ms);
  EXPECT_EQ(repaint->requests, 3);

  auto reqs = be.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) {
    EXPECT_TRUE(q.path.starts_with("/api/launcher/instances/p-1/")) << q.path;
    EXPECT_FALSE(q.header("Authorization"));
    // The news request carries no User-Agent, while media and reviews name the launcher; no
    // request sends credentials.
    if (q.path.ends_with("/news")) {
      EXPECT_FALSE(q.header("User-Agent"));
    } else {
      EXPECT_TRUE(q.header("User-Agent").value_or("").starts_with("ozo-launcher/"));
    }
    // The route is registered by path alone, so the limit has to be checked on the recorded query.
    if (q.path.ends_with("/reviews")) {
      EXPECT_EQ(q.query, "limit=20");
    }
  }
}

TEST(ProjectContentFetch, FailuresKeepTheListAndNameTheCause) {
  FakeBackend be;
  // Three answers, used in order: a good list, a server error, and a reply with status 200 whose
  // null address makes it unreadable.
  be.route("GET", "/api/launcher/instances/p/media",
           {Answer::json(200, R"([{"id":1,"kind":"image","url":"/a"}])"), Answer::text(500, "boom"),
            Answer::json(200, R"([{"id":1,"kind":"image","url":null}])")});
  auto repaint = std::make_shared<CountingRepaint>();
  auto clock = std::make_shared<FakeClock>();
  auto media = std::make_shared<MediaCache>(kMediaCacheRule, clock);

  read_content<MediaItem>(media, be.base_url(), "p", media_fetch(), repaint);
  ASSERT_EQ(wait_settled(*media, "p")->items.size(), 1u);

  // One second past the 180 second interval; without it the next read would find a fresh entry and
  // start no fetch.
  clock->advance(181s);
  auto again = read_content<MediaItem>(media, be.base_url(), "p", media_fetch(), repaint);
  EXPECT_EQ(again.items.size(), 1u);  // the old list stays on screen while the refresh runs
  auto e = wait_settled(*media, "p");
  // The error names the status alone; the body "boom" does not appear in it.
  EXPECT_EQ(e->error, "HTTP 500");
  EXPECT_EQ(e->items.size(), 1u);

  clock->advance(181s);
  read_content<MediaItem>(media, be.base_url(), "p", media_fetch(), repaint);
  e = wait_settled(*media, "p");
  ASSERT_TRUE(e->error);
  EXPECT_TRUE(e->error->starts_with("bad JSON: ")) << *e->error;
  // The one item has now survived both kinds of failure, a bad status and a bad body.
  EXPECT_EQ(e->items.size(), 1u);
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/p/media"), 3u);
}

TEST(ProjectContentFetch, OneFetchPerProjectWhileItRuns) {
  FakeBackend be;
  Answer slow = Answer::json(200, "[]");
  // The delay keeps the first fetch running while the 20 reads below go by; with an instant reply
  // a later read could already find the entry settled.
  slow.head_delay = 300ms;
  be.route("GET", "/api/launcher/instances/p/news", slow);
  auto news = std::make_shared<NewsCache>(kNewsCacheRule);
  auto repaint = std::make_shared<CountingRepaint>();
  for (int frame = 0; frame < 20; ++frame) {
    auto read = read_content<NewsItem>(news, be.base_url(), "p", news_fetch(), repaint);
    EXPECT_TRUE(read.loading);
  }
  wait_settled(*news, "p");
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/p/news"), 1u);
  // The entry was stored just now and is inside its interval, so this read returns the list and
  // starts nothing.
  EXPECT_FALSE(read_content<NewsItem>(news, be.base_url(), "p", news_fetch(), repaint).loading);
}

TEST(ProjectContentFetch, AnIdThatCannotNameAnInstanceIsNeverRequested) {
  FakeBackend be;
  auto news = std::make_shared<NewsCache>(kNewsCacheRule);
  auto repaint = std::make_shared<CountingRepaint>();
  auto read = read_content<NewsItem>(news, be.base_url(), "../admin", news_fetch(), repaint);
  // The bad id is settled as a failure within this same call, so there is no loading state and no
  // need to wait.
  EXPECT_FALSE(read.loading);
  EXPECT_TRUE(read.error);
  EXPECT_TRUE(be.requests().empty());
}

// A fetch thread that cannot start settles the entry as failed (no endless
// spinner) and the next try comes after the refresh interval, for each kind.
TEST(ProjectContentFetch, AThreadThatCannotStartFailsUntilTheInterval) {
  FakeBackend be;
  be.route("GET", "/api/launcher/instances/p/media", Answer::json(200, R"([{"id":1,"kind":"image","url":"/a"}])"));
  be.route("GET", "/api/launcher/instances/p/reviews", Answer::json(200, "[]"));
  be.route("GET", "/api/launcher/instances/p/news", Answer::json(200, "[]"));
  auto repaint = std::make_shared<CountingRepaint>();
  auto clock = std::make_shared<FakeClock>();
  // While this is true the replacement spawn below refuses to start a thread; the counter shows
  // how often it was asked.
  std::atomic<bool> refuse{true};
  std::atomic<int> spawns{0};
  // A started fetch waits until the test has read its state, so it cannot
  // have ended already.
  std::atomic<bool> hold{true};
  // Stands in for starting a thread. A false result must come with a reason in *why, which
  // read_content reports behind "thread start: ".
  auto spawn = [&](std::string name, std::function<void()> body, std::string* why) {
    ++spawns;
    if (refuse) {
      *why = "Resource temporarily unavailable";
      return false;
    }
    // The body runs once hold is released, or after 30 seconds at the latest, so a failed test
    // does not leave the thread waiting for ever.
    std::thread([&hold, body = std::move(body)] {
      test::wait_for([&] { return !hold.load(); }, std::chrono::seconds(30), std::chrono::milliseconds(1));
      body();
    }).detach();
    // A start counts as successful only if the fetch gave its thread a name.
    return !name.empty();
  };

  // Written once for the three cache types; the item type is taken from the entry, because
  // read_content needs it spelled out. The fetch description is passed by value, so replacing its
  // spawn leaves the caller's copy alone.
  auto check = [&](auto cache, ContentFetch how, std::chrono::seconds interval) {
    using Items = decltype(cache->entry("p")->items);
    using T = typename Items::value_type;
    how.spawn = spawn;
    refuse = true;
    spawns = 0;
    auto read = read_content<T>(cache, be.base_url(), "p", how, repaint);
    EXPECT_FALSE(read.loading) << how.thread_prefix;
    EXPECT_EQ(read.error, "thread start: Resource temporarily unavailable") << how.thread_prefix;
    // At exactly the interval the entry is still fresh, so the second read must return the stored
    // failure and leave the spawn count at 1.
    clock->advance(interval);
    read = read_content<T>(cache, be.base_url(), "p", how, repaint);
    EXPECT_FALSE(read.loading) << how.thread_prefix << ": no retry before the interval";
    EXPECT_EQ(spawns.load(), 1) << how.thread_prefix;
    refuse = false;
    // Set before the read, so the started fetch cannot finish before the loading state is checked.
    hold = true;
    // The extra second takes the entry past its interval and makes the retry due.
    clock->advance(1s);
    EXPECT_TRUE(read_content<T>(cache, be.base_url(), "p", how, repaint).loading) << how.thread_prefix;
    // Must come before the wait below, since the fetch does nothing until it is released.
    hold = false;
    auto e = wait_settled(*cache, "p");
    ASSERT_TRUE(e);
    // The successful retry clears the earlier thread error.
    EXPECT_FALSE(e->error) << how.thread_prefix;
    EXPECT_EQ(spawns.load(), 2) << how.thread_prefix;
  };
  // All three share one clock, but each cache starts empty, so time passed in an earlier run does
  // not matter. The last argument repeats the interval of the matching rule.
  check(std::make_shared<MediaCache>(kMediaCacheRule, clock), media_fetch(), 180s);
  check(std::make_shared<ReviewsCache>(kReviewsCacheRule, clock), reviews_fetch(), 180s);
  check(std::make_shared<NewsCache>(kNewsCacheRule, clock), news_fetch(), 300s);
  // One request per kind: the refused starts sent nothing.
  EXPECT_EQ(be.requests().size(), 3u);
}

}  // namespace
}  // namespace ozo
