/*
 * Runs friend actions against a local FakeBackend and checks both the HTTP request that arrives
 * and the ActionResult that comes back. perform_friend_action makes the call and returns its
 * result directly; start_friend_action does the work on a thread and delivers the result through a
 * channel, which closes afterwards. The tables list an action, the backend's answer and the
 * expected outcome. The last tests cover the channel: one result, one repaint request, and what
 * happens when a receiver is replaced.
 */
#include "social/friend_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "social/counting_repaint.h"
#include "support/fake_backend.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;
using ActionResult = SocialUpdate::ActionResult;

TEST(FriendActions, RoutesBodiesAndSuccessTexts) {
  struct Case {
    FriendAction action;
    Answer answer;
    const char* method;
    const char* path;
    const char* body;
    const char* text;
  } cases[] = {
      {FriendAction::request("steve"), Answer::json(201, "{}"), "POST", "/api/friends/request",
       R"({"username":"steve"})", "Заявка отправлена: steve"},
      // Quotes, backslashes and Cyrillic travel as JSON, never pasted in.
      {FriendAction::request("Ст\"ив\\"), Answer::status_only(200), "POST", "/api/friends/request",
       R"({"username":"Ст\"ив\\"})", "Заявка отправлена: Ст\"ив\\"},
      {FriendAction::accept(17), Answer::status_only(200), "POST", "/api/friends/accept/17", "", "Заявка принята"},
      {FriendAction::reject(-5), Answer::status_only(200), "POST", "/api/friends/reject/-5", "", "Заявка отклонена"},
      {FriendAction::remove(42), Answer::status_only(204), "DELETE", "/api/friends/42", "", "Удалён из друзей"},
  };
  for (const auto& c : cases) {
    // A new backend for each case, so the log below holds this case's request alone.
    FakeBackend be;
    be.route(c.method, c.path, c.answer);
    // The slashes at the end of the base URL must vanish; otherwise the logged path would not
    // equal c.path.
    ActionResult r = perform_friend_action(be.base_url() + "///", "tok-a", c.action);
    // A success carries status 0, not the 200, 201 or 204 that was received; a real status is kept
    // for failures.
    EXPECT_EQ(r, (ActionResult{false, c.text, 0})) << c.path;
    auto log = be.requests();
    ASSERT_EQ(log.size(), 1u) << c.path;
    EXPECT_EQ(log[0].method, c.method);
    EXPECT_EQ(log[0].path, c.path);
    EXPECT_EQ(log[0].body, c.body);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-a");
    // Holds the program's version, so a version change has to be made here as well.
    EXPECT_EQ(log[0].header("User-Agent"), "ozo-launcher/0.1.36");
    // Only the request action sends a body; the others put the id in the path and have no content
    // type to check.
    if (*c.body) {
      EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    }
  }
}

// Two styles of failure text. The request action appends the answer's body after the status, cut
// to 512 bytes plus an ellipsis, so 5000 letters become 512. Accept, reject and remove show the
// status alone, even when the server sent a reason.
TEST(FriendActions, FailureTexts) {
  const std::string body404 = R"({"error": "user \"x401\" not found"})";
  const std::string long_body(5000, 'y');
  struct Case {
    FriendAction action;
    const char* method;
    const char* path;
    Answer answer;
    ActionResult expected;
  } cases[] = {
      {FriendAction::request("x401"), "POST", "/api/friends/request", Answer::json(404, body404),
       {true, "HTTP 404: " + body404, 404}},
      {FriendAction::request("x"), "POST", "/api/friends/request", Answer::status_only(409), {true, "HTTP 409: ", 409}},
      {FriendAction::request("x"), "POST", "/api/friends/request", Answer::text(502, long_body),
       {true, "HTTP 502: " + long_body.substr(0, 512) + "…", 502}},
      {FriendAction::accept(1), "POST", "/api/friends/accept/1", Answer::json(409, R"({"error":"already"})"),
       {true, "HTTP 409", 409}},
      {FriendAction::reject(1), "POST", "/api/friends/reject/1", Answer::text(401, "invalid token"),
       {true, "HTTP 401", 401}},
      {FriendAction::remove(1), "DELETE", "/api/friends/1", Answer::text(500, "boom"), {true, "HTTP 500", 500}},
  };
  for (const auto& c : cases) {
    FakeBackend be;
    be.route(c.method, c.path, c.answer);
    EXPECT_EQ(perform_friend_action(be.base_url(), "t", c.action), c.expected) << c.path;
  }
}

TEST(FriendActions, UnreadableErrorBodyLeavesTheBodyPartEmpty) {
  FakeBackend be;
  Answer cut = Answer::text(400, "a body that is cut short");
  cut.cut_after = 3;
  be.route("POST", "/api/friends/request", cut);
  // Nothing of the partial body may show, but the status survives. The colon and space stay, as
  // they do for an empty body.
  EXPECT_EQ(perform_friend_action(be.base_url(), "t", FriendAction::request("n")), (ActionResult{true, "HTTP 400: ", 400}));
}

TEST(FriendActions, TransportFailureCarriesTheClientError) {
  ActionResult r =
      perform_friend_action("http://127.0.0.1:" + std::to_string(test::closed_port()), "t", FriendAction::accept(3));
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.http_status, 0);
  // The wording is libcurl's, hence a check of the beginning only.
  EXPECT_TRUE(r.text.starts_with("Couldn't connect to server")) << r.text;
  EXPECT_FALSE(r.session_expired());
}

TEST(FriendActions, AnUnbuildableRequestFailsWithoutACall) {
  FakeBackend be;
  be.route("POST", "/api/friends/request", Answer::status_only(200));
  // The byte 0xFF never occurs in valid UTF-8, so the name cannot be written as JSON. The route
  // above would answer 200, which means an error here can only come from before the call.
  ActionResult r = perform_friend_action(be.base_url(), "t", FriendAction::request("bad \xff name"));
  EXPECT_TRUE(r.is_error);
  EXPECT_FALSE(r.text.empty());
  EXPECT_EQ(r.http_status, 0);
  EXPECT_TRUE(be.requests().empty());
}

// A session counts as expired when an error has status 401 or its text holds "invalid token" in
// any letter case. The digits 401 in the text are not enough, as the name x401 shows, and a
// success never counts, even if its text contains both.
TEST(FriendActions, SessionExpiryNeedsA401OrTheInvalidTokenAnswer) {
  struct Case {
    ActionResult result;
    bool expired;
  } cases[] = {
      {{true, "HTTP 401", 401}, true},
      {{true, "HTTP 401: {\"error\":\"expired\"}", 401}, true},
      {{true, "HTTP 403: {\"error\":\"Invalid Token\"}", 403}, true},
      {{true, "HTTP 404: user x401 not found", 404}, false},
      {{true, "HTTP 409", 409}, false},
      {{false, "Заявка отправлена: 401invalid token", 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.session_expired(), c.expired) << c.result.text;
}

TEST(FriendActions, ThreadSendsOneResultAsksForARepaintAndCloses) {
  FakeBackend be;
  be.route("DELETE", "/api/friends/9", Answer::status_only(204));
  auto repaint = std::make_shared<test::CountingRepaint>();
  auto rx = start_friend_action(be.base_url(), "t", FriendAction::remove(9), repaint);
  // The ten seconds are only an upper limit; the call returns as soon as a result arrives.
  auto first = rx.recv_until(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first.value, SocialUpdate(ActionResult{false, "Удалён из друзей", 0}));
  auto second = rx.recv_until(std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(second.disconnected());
  // Read right after the disconnect, so the thread has to ask for its repaint before it lets go of
  // the channel.
  EXPECT_EQ(repaint->requests, 1);
}

TEST(FriendActions, AReplacedChannelLosesTheEarlierOutcome) {
  FakeBackend be;
  Answer slow = Answer::status_only(200);
  // Keeps the first call unanswered while the second one takes over the slot.
  slow.head_delay = 300ms;
  be.route("POST", "/api/friends/accept/1", slow);
  be.route("POST", "/api/friends/accept/2", Answer::text(409, "taken"));

  // The App's social slot: each action puts its own receiver in, dropping the one before.
  Receiver<SocialUpdate> slot = start_friend_action(be.base_url(), "t", FriendAction::accept(1), nullptr);
  // The assignment destroys the first receiver, so the first thread later sends to a channel
  // nobody reads. That must do no harm. Both calls also run without a repaint object.
  slot = start_friend_action(be.base_url(), "t", FriendAction::accept(2), nullptr);

  std::vector<SocialUpdate> got;
  for (;;) {
    auto r = slot.recv_until(std::chrono::steady_clock::now() + 10s);
    // The closed channel ends the loop. A timeout is neither a value nor a disconnect, so the
    // check below stops the test instead of looping on.
    if (r.disconnected()) break;
    ASSERT_TRUE(r.has_value());
    got.push_back(std::move(*r.value));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], SocialUpdate(ActionResult{true, "HTTP 409", 409}));
  // Both calls were made; the first one's result went nowhere.
  test::wait_for([&] { return be.count("POST", "/api/friends/accept/1") > 0; }, 2s);
  // Dropping the receiver neither cancels the first call nor makes it run again.
  EXPECT_EQ(be.count("POST", "/api/friends/accept/1"), 1u);
}

}  // namespace
}  // namespace ozo
