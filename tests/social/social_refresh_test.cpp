/*
 * Checks the one-shot refresh that asks the backend for the friends list, the incoming requests
 * and the balance, and sends each parsed answer over a channel as a SocialUpdate. A failed friends
 * list becomes a FriendsFailed message, while a failure of either of the others sends nothing.
 * Whatever fails, all three requests go out and one repaint is asked for. refresh() runs the
 * worker on the test's own thread and drains the channel afterwards; the last test uses a real
 * thread and reads until the channel closes.
 */
#include "social/social_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "social/counting_repaint.h"
#include "support/fake_backend.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

// The first friend has all members. The second leaves out display_username and instance_id, which
// must be read as empty strings, and carries an unknown nested member that must be skipped.
constexpr const char* kFriends =
    R"([{"user_id":7,"username":"alex","display_username":"Alex","uuid":"u-7","status":"playing","instance_id":"abc","last_seen":100,"since":50},
        {"user_id":8,"username":"bob","uuid":"u-8","status":"offline","last_seen":1,"since":2,"unknown":{"x":[1,2]}}])";
constexpr const char* kRequests = R"([{"id":17,"user_id":9,"username":"carol","created_at":1700000000}])";
constexpr const char* kBalance =
    R"({"balance":1250,"recent":[{"id":1,"delta":250,"balance_after":1250,"reason":"topup","created_at":1700000000}]})";

struct RefreshRun {
  std::vector<SocialUpdate> messages;
  int repaints = 0;
};

// Runs one refresh on this thread and collects what it sent.
RefreshRun refresh(const std::string& base) {
  auto [tx, rx] = channel<SocialUpdate>();
  auto repaint = std::make_shared<test::CountingRepaint>();
  // The worker has finished when this returns, so everything it sent is already queued and the
  // loop below may stop at the first empty read.
  social_refresh_worker({std::move(tx), base, "tok-1", repaint});
  RefreshRun run;
  while (auto m = rx.try_recv().value) run.messages.push_back(std::move(*m));
  run.repaints = repaint->requests;
  return run;
}

// Answers all three requests with valid documents; a test may route one of the paths again
// afterwards to change its answer.
void serve_all(FakeBackend& be) {
  be.route("GET", "/api/friends/list", Answer::json(200, kFriends));
  be.route("GET", "/api/friends/incoming", Answer::json(200, kRequests));
  be.route("GET", "/api/pirra/balance", Answer::json(200, kBalance));
}

TEST(SocialRefresh, ThreeRequestsInOrderEachOnItsOwnClient) {
  // Keep-alive gives the port check at the end its meaning: without it even a shared client would
  // open a connection per request.
  FakeBackend be({.keep_alive = true});
  serve_all(be);
  RefreshRun run = refresh(be.base_url() + "//");

  ASSERT_EQ(run.messages.size(), 3u);
  const auto& friends = std::get<SocialUpdate::Friends>(run.messages[0]).list;
  ASSERT_EQ(friends.size(), 2u);
  EXPECT_EQ(friends[0], (Friend{7, "alex", "Alex", "u-7", "playing", "abc", 100, 50}));
  EXPECT_EQ(friends[1], (Friend{8, "bob", "", "u-8", "offline", "", 1, 2}));
  EXPECT_EQ(std::get<SocialUpdate::Requests>(run.messages[1]).list,
            (std::vector<FriendRequest>{{17, 9, "carol", 1700000000}}));
  EXPECT_EQ(std::get<SocialUpdate::Balance>(run.messages[2]).balance, 1250);
  // One repaint covers all three messages.
  EXPECT_EQ(run.repaints, 1);

  auto log = be.requests();
  ASSERT_EQ(log.size(), 3u);
  const char* paths[] = {"/api/friends/list", "/api/friends/incoming", "/api/pirra/balance"};
  std::set<int> ports;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].method, "GET");
    EXPECT_EQ(log[i].path, paths[i]);
    EXPECT_EQ(log[i].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(log[i].header("User-Agent"), "ozo-launcher/0.1.36");
    EXPECT_TRUE(log[i].body.empty());
    ports.insert(log[i].remote_port);
  }
  // A shared client would have reused one kept-alive connection.
  EXPECT_EQ(ports.size(), 3u);
}

// Only the friends list reports its failure, so the case where everything fails yields a single
// message. An empty friends list is still a success and is sent. In the last case the fractional
// delta in `recent` rejects the whole balance document, although its balance of 5 is readable.
TEST(SocialRefresh, FailuresOfOneRequestNeverStopTheOthers) {
  struct Case {
    const char* name;
    Answer list, incoming, balance;
    std::vector<std::string> kinds;  // expected message kinds in order
    std::string failed_text;
  } cases[] = {
      {"401 on the list, others fail too", Answer::text(401, "no"), Answer::text(500, "x"), Answer::text(503, "x"),
       {"FriendsFailed"}, "HTTP 401"},
      {"401 on the list, others succeed", Answer::text(401, "no"), Answer::json(200, kRequests),
       Answer::json(200, kBalance), {"FriendsFailed", "Requests", "Balance"}, "HTTP 401"},
      {"500 on the balance", Answer::json(200, kFriends), Answer::json(200, kRequests), Answer::text(500, "x"),
       {"Friends", "Requests"}, ""},
      {"bad requests document", Answer::json(200, "[]"), Answer::json(200, R"([{"id":1}])"),
       Answer::json(200, R"({"balance":5})"), {"Friends", "Balance"}, ""},
      {"bad recent entry", Answer::json(200, "[]"), Answer::json(200, "[]"),
       Answer::json(200, R"({"balance":5,"recent":[{"id":1,"delta":1.5}]})"), {"Friends", "Requests"}, ""},
  };
  for (const auto& c : cases) {
    FakeBackend be;
    be.route("GET", "/api/friends/list", c.list);
    be.route("GET", "/api/friends/incoming", c.incoming);
    be.route("GET", "/api/pirra/balance", c.balance);
    RefreshRun run = refresh(be.base_url());
    std::vector<std::string> kinds;
    for (const auto& m : run.messages) {
      // Indexed by the variant's alternative, so the names must stay in the order in which
      // SocialUpdate declares its kinds.
      const char* names[] = {"Friends", "Requests", "Balance", "ActionResult", "FriendsFailed"};
      kinds.push_back(names[m.index()]);
      if (auto* f = std::get_if<SocialUpdate::FriendsFailed>(&m)) {
        EXPECT_EQ(f->text, c.failed_text) << c.name;
      }
      if (auto* b = std::get_if<SocialUpdate::Balance>(&m)) {
        // The cases serve either kBalance, with 1250, or a short document with 5.
        EXPECT_EQ(b->balance, c.balance.body == kBalance ? 1250 : 5) << c.name;
      }
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
    // Each path is asked exactly once, so a failed request is not tried again.
    EXPECT_EQ(be.count("GET", "/api/friends/list"), 1u) << c.name;
    EXPECT_EQ(be.count("GET", "/api/friends/incoming"), 1u) << c.name;
    EXPECT_EQ(be.count("GET", "/api/pirra/balance"), 1u) << c.name;
    EXPECT_EQ(run.repaints, 1) << c.name;
  }
}

TEST(SocialRefresh, FriendsDocumentsThatDoNotParse) {
  // The members a friend needs besides the user id, all valid, so that in the cases using it only
  // the member put in front can cause the failure.
  const std::string ok_tail = R"("username":"a","uuid":"u","status":"online","last_seen":1,"since":1)";
  // An explicit null is not the same as a left-out display name, and a user id must be written as
  // an integer: 12.0 and 1e3 are refused although their values are whole.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"null display name", R"([{"user_id":1,"display_username":null,)" + ok_tail + "}]"},
      {"user id 12.0", R"([{"user_id":12.0,)" + ok_tail + "}]"},
      {"user id 1e3", R"([{"user_id":1e3,)" + ok_tail + "}]"},
      {"trailing text", "[] trailing"},
      {"missing uuid", R"([{"user_id":1,"username":"a","status":"online","last_seen":1,"since":1}])"},
      {"object instead of list", "{}"},
      {"element not an object", "[1]"},
  };
  for (const auto& c : cases) {
    FakeBackend be;
    serve_all(be);
    // This answer has to win over the one from serve_all; the other two routes stay valid, which
    // is why three messages are still expected.
    be.route("GET", "/api/friends/list", Answer::json(200, c.body));
    RefreshRun run = refresh(be.base_url());
    ASSERT_EQ(run.messages.size(), 3u) << c.name;
    const auto* failed = std::get_if<SocialUpdate::FriendsFailed>(&run.messages[0]);
    ASSERT_NE(failed, nullptr) << c.name;
    EXPECT_TRUE(failed->text.starts_with("parse: ")) << c.name << ": " << failed->text;
    // "parse: " is 7 characters long, so a longer text means that a reason follows the prefix.
    EXPECT_GT(failed->text.size(), 7u) << c.name;
  }
}

// Blanks around and inside the empty list are accepted, `recent` may be absent, and a negative
// balance is passed on as it is. Empty lists are sent as messages too, so a receiver can tell
// "none" from "not loaded".
TEST(SocialRefresh, EmptyListsAndAbsentRecent) {
  FakeBackend be;
  be.route("GET", "/api/friends/list", Answer::json(200, " [ ] \n"));
  be.route("GET", "/api/friends/incoming", Answer::json(200, "[]"));
  be.route("GET", "/api/pirra/balance", Answer::json(200, R"({"balance":-3})"));
  RefreshRun run = refresh(be.base_url());
  ASSERT_EQ(run.messages.size(), 3u);
  EXPECT_EQ(run.messages[0], SocialUpdate(SocialUpdate::Friends{}));
  EXPECT_EQ(run.messages[1], SocialUpdate(SocialUpdate::Requests{}));
  EXPECT_EQ(run.messages[2], SocialUpdate(SocialUpdate::Balance{-3}));
}

// All three requests fail here, but only the friends list speaks up. Its text begins with the
// client's own error, without the "parse: " prefix.
TEST(SocialRefresh, UnreachableBackendReportsTheClientError) {
  RefreshRun run = refresh("http://127.0.0.1:" + std::to_string(test::closed_port()));
  ASSERT_EQ(run.messages.size(), 1u);
  const auto& failed = std::get<SocialUpdate::FriendsFailed>(run.messages[0]);
  EXPECT_TRUE(failed.text.starts_with("Couldn't connect to server")) << failed.text;
  EXPECT_EQ(run.repaints, 1);
}

TEST(SocialRefresh, GoneReceiverStillRunsAllThree) {
  FakeBackend be;
  serve_all(be);
  auto [tx, rx] = channel<SocialUpdate>();
  // Drops the receiver before the worker starts, so each send finds nobody listening; that must
  // not cut the remaining requests or the repaint short.
  rx.reset();
  auto repaint = std::make_shared<test::CountingRepaint>();
  social_refresh_worker({std::move(tx), be.base_url(), "t", repaint});
  EXPECT_EQ(be.requests().size(), 3u);
  EXPECT_EQ(repaint->requests, 1);
}

TEST(SocialRefresh, StartedThreadDeliversThenClosesTheChannel) {
  FakeBackend be;
  serve_all(be);
  auto repaint = std::make_shared<test::CountingRepaint>();
  auto rx = start_social_refresh(be.base_url(), "tok-1", repaint);
  std::vector<std::size_t> kinds;
  for (;;) {
    // Each message gets its own 10 seconds. A closed channel also has no value, so the disconnect
    // is tested first; what is left without a value is a timeout.
    auto r = rx.recv_until(std::chrono::steady_clock::now() + 10s);
    if (r.disconnected()) break;
    ASSERT_TRUE(r.has_value()) << "the refresh never finished";
    kinds.push_back(r.value->index());
  }
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2}));
  // Read only after the channel has closed, so the worker has to ask for the repaint before it
  // lets go of its sender.
  EXPECT_EQ(repaint->requests, 1);
}

}  // namespace
}  // namespace ozo
