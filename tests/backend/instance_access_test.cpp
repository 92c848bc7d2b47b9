/*
 * Drives the access query for one instance from its JSON reader up to the call that delivers a
 * reply through a channel. The reader gets bare strings; the HTTP paths run against a local fake
 * backend whose request log shows what was really sent. Failures travel as values too: an error
 * text takes the place of the answer, and channel replies carry the instance id beside either one.
 */
#include "backend/instance_access.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_backend.h"

namespace ozo {
namespace {

using test::Answer;
using test::FakeBackend;

// A missing expectation means the body must be refused. Absent keys keep their defaults, while
// null, a wrong type or a repeat of a known key fails the whole body. The unknown key x may be
// null and may even appear twice.
TEST(InstanceAccessReader, Table) {
  struct Case {
    std::string body;
    std::optional<InstanceAccess> expected;
  } cases[] = {
      {R"({"bypass":true})", InstanceAccess{"", "", "", true}},
      {"{}", InstanceAccess{}},
      {R"({"play_state":"Closed","play_message":"m","premiere_at":"p","x":null,"x":[1]})",
       InstanceAccess{"Closed", "m", "p", false}},
      {R"({"play_state":null})", std::nullopt},
      {R"({"bypass":null})", std::nullopt},
      {R"({"bypass":"true"})", std::nullopt},
      {R"({"play_message":1})", std::nullopt},
      {R"({"play_state":"closed","play_state":"open"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["closed"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_instance_access(c.body);
    if (c.expected) {
      ASSERT_TRUE(got) << c.body << " -> " << got.error().text();
      EXPECT_EQ(*got, *c.expected) << c.body;
    } else {
      EXPECT_FALSE(got) << c.body;
    }
  }
}

TEST(InstanceAccessCheck, SendsTheBearerOnlyWithAToken) {
  FakeBackend be;
  be.route("GET", "/api/launcher/instances/main/access", Answer::json(200, R"({"play_state":"premiere"})"));
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> header;
  } cases[] = {{"tok", "Bearer tok"}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    // Emptied each round so that the count of one below covers this request alone.
    be.clear_log();
    auto rx = spawn_instance_access(be.base_url() + "///", "main", c.token);
    auto reply = rx.recv();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->instance_id, "main");
    ASSERT_TRUE(reply->answer) << reply->answer.error();
    EXPECT_EQ(reply->answer->play_state, "premiere");
    auto log = be.requests_to("/api/launcher/instances/main/access");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Authorization"), c.header);
    EXPECT_EQ(log[0].header("User-Agent"), "ozo-launcher/0.1.36");
  }
}

TEST(InstanceAccessCheck, FailuresKeepTheInstanceId) {
  FakeBackend be;
  be.route("GET", "/api/launcher/instances/a/access", Answer::text(401, "no"));
  be.route("GET", "/api/launcher/instances/b/access", Answer::json(200, R"({"play_state":null})"));
  auto [tx, rx] = channel<AccessReply>();
  // Nothing receives until both calls have returned, and the replies are expected in call order.
  fetch_instance_access(AccessJob{tx, be.base_url(), "a", "tok"});
  fetch_instance_access(AccessJob{tx, be.base_url(), "b", "tok"});
  auto a = rx.recv();
  auto b = rx.recv();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->instance_id, "a");
  ASSERT_FALSE(a->answer);
  EXPECT_EQ(a->answer.error(), "HTTP 401");
  EXPECT_EQ(b->instance_id, "b");
  ASSERT_FALSE(b->answer);
  EXPECT_TRUE(b->answer.error().starts_with("parse access json: ")) << b->answer.error();

  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  auto refused = check_instance_access(closed, "a", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("GET " + closed + "/api/launcher/instances/a/access: ")) << refused.error();
}

TEST(InstanceAccessCheck, HostileIdsStayInsideTheirPathSegment) {
  FakeBackend be;
  // The prefix route would answer 200 to a request that left its segment, so a failed result with
  // an empty log shows that these ids are refused before sending.
  be.route("GET", "/api/launcher/", Answer::json(200, R"({"bypass":true})"), test::Match::Prefix);
  for (std::string id : {"..", ".", "a/b", "x\\y"}) {
    auto got = check_instance_access(be.base_url(), id, "tok");
    EXPECT_FALSE(got) << id;
  }
  EXPECT_TRUE(be.requests().empty());

  // Left as they are, ? would start a query and # a fragment; escaped, both stay in the path and
  // the query is empty.
  auto got = check_instance_access(be.base_url(), "a b?x=1#f", "tok");
  ASSERT_TRUE(got) << got.error();
  auto log = be.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/launcher/instances/a%20b%3Fx%3D1%23f/access");  // as sent
  EXPECT_EQ(log[0].query, "");
}

}  // namespace
}  // namespace ozo
