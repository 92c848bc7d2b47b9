/*
 * Exercises the instance list from JSON text to a fetched result, along with the id rules that
 * decide which ids may appear in a request path. Parsing is all or nothing: one bad entry fails
 * the list. The fetch tests put the same parser behind a fake backend and check that each failure
 * text names its stage, be it the request, the status or the body. The id tests tie the API path
 * to the rule used for data folders.
 */
#include "backend/instances.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "startup/data_dir.h"
#include "support/fake_backend.h"
#include "support/system_traits.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

std::string list_of(const std::string& entry) { return "[" + entry + "]"; }

TEST(InstanceList, ReadsEveryField) {
  auto list = parse_instance_list(R"([
    {"id":"main","name":"Главный","description":"d","mc_version":"1.20.1",
     "loader":{"type":"fabric","version":"0.15.0","java_major":17},"server_addr":"play.example:25565",
     "icon":"i.png","banner":"b.png","default_min_ram_gb":2,"default_max_ram_gb":4294967295,
     "order":-2147483648,"official":true,"play_state":"closed","play_message":"m","premiere_at":"2025-01-01"},
    {"id":"bare"}
  ])");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  // Aggregate initialisation follows the declaration order of the fields, so reordering the struct
  // breaks this line. The numbers sit on the limits of their types: 4294967295 is the largest
  // unsigned 32-bit value and INT32_MIN the smallest signed one. The loader's java_major has no
  // counterpart here, so an unknown key inside the loader must be tolerated.
  InstanceInfo full{"main", "Главный", "d", "1.20.1", InstanceLoader{"fabric", "0.15.0"}, "play.example:25565",
                    "i.png", "b.png", 2u, 4294967295u, INT32_MIN, true, "closed", "m", "2025-01-01"};
  EXPECT_EQ((*list)[0], full);
  EXPECT_EQ((*list)[1], InstanceInfo{.id = "bare"});
}

// Each entry is parsed after a good one, so a refusal shows that a single bad entry sinks the
// list. Null is accepted for banner, icon, play_state, loader and the RAM sizes, but not for name,
// order, official or the loader type. Integers must be written as integers: 4.0 and 1e3 fail
// although their values are whole. Range is checked to the last unit, with order 2147483647
// accepted and 2147483648 refused.
TEST(InstanceList, FieldRulesDecideTheWholeList) {
  const std::string good = R"({"id":"ok"})";
  struct Case {
    std::string entry;
    bool accepted;
  } cases[] = {
      {R"({"name":"no id"})", false},
      {R"({"id":"a","name":null})", false},
      {R"({"id":"a","banner":null,"icon":null,"play_state":null})", true},
      {R"({"id":"a","order":2.5})", false},
      {R"({"id":"a","order":null})", false},
      {R"({"id":"a","order":2147483648})", false},
      {R"({"id":"a","order":2147483647})", true},
      {R"({"id":"a","order":-2147483649})", false},
      {R"({"id":"a","order":"1"})", false},
      {R"({"id":"a","default_max_ram_gb":-1})", false},
      {R"({"id":"a","default_max_ram_gb":4294967296})", false},
      {R"({"id":"a","default_max_ram_gb":4294967295,"default_min_ram_gb":null})", true},
      {R"({"id":"a","default_min_ram_gb":1e3})", false},
      {R"({"id":"a","default_min_ram_gb":4.0})", false},
      {R"({"id":"a","default_min_ram_gb":99999999999999999999999})", false},
      {R"({"id":"a","official":null})", false},
      {R"({"id":"a","official":1})", false},
      {R"({"id":"a","loader":null})", true},
      {R"({"id":"a","loader":"fabric"})", false},
      {R"({"id":"a","loader":{"type":"forge","type":"forge"}})", false},
      {R"({"id":"a","loader":{"type":null}})", false},
      {R"({"id":"a","x":{"deep":[1,{"y":null}]},"x":[],"y":null})", true},
      {R"({"id":"a","id":"a"})", false},
      {R"({"id":7})", false},
      {R"("a")", false},
  };
  for (const auto& c : cases) {
    auto list = parse_instance_list("[" + good + "," + c.entry + "]");
    // The error text is read only when parsing failed, because a successful result holds no error
    // to read.
    EXPECT_EQ(list.has_value(), c.accepted) << c.entry << (list ? "" : " -> " + list.error().text());
  }
}

TEST(InstanceList, DefaultsAndTopLevelForm) {
  auto loader_only_type = parse_instance_list(list_of(R"({"id":"a","loader":{"type":"quilt"}})"));
  ASSERT_TRUE(loader_only_type);
  EXPECT_EQ((*loader_only_type)[0].loader, (InstanceLoader{"quilt", ""}));
  EXPECT_EQ((*loader_only_type)[0].order, 0);
  EXPECT_EQ((*loader_only_type)[0].name, "");

  // Blanks around and inside the brackets are fine and an empty list is a success, but an object,
  // null or text after the closing bracket is not.
  auto empty = parse_instance_list(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(parse_instance_list(R"({"id":"a"})"));
  EXPECT_FALSE(parse_instance_list("null"));
  EXPECT_FALSE(parse_instance_list(R"([{"id":"a"}] x)"));

  auto order = parse_instance_list(R"([{"id":"z","order":5},{"id":"a","order":1}])");
  ASSERT_TRUE(order);
  EXPECT_EQ((*order)[0].id, "z");  // body order, not sorted
}

TEST(InstanceIds, PlainIdsMatchTheDataFolderRuleAndAreEncodedInPaths) {
  // Compares the two rules with each other instead of with a fixed answer, so a change to one of
  // them alone fails here.
  for (std::string_view id : {"main", "a b", "x?y#z", "100%", "ü", "..", ".", "", "a/b", "a\\b", "c:", "..a"}) {
    EXPECT_EQ(is_plain_instance_id(id), instance_dir(id).has_value()) << id;
  }
  // The explicit length keeps the NUL inside the view; built from the literal alone, the id would
  // end at "a" and look plain.
  EXPECT_FALSE(is_plain_instance_id(std::string_view("a\0b", 3)));
  EXPECT_EQ(instance_api_path("main-1.x_y~", "/access"), "/api/launcher/instances/main-1.x_y~/access");
  // The percent sign has to be escaped as well, giving %25, or an id containing one could be
  // decoded into something else. Letters outside ASCII are escaped byte by byte, so ü becomes
  // %C3%BC.
  EXPECT_EQ(instance_api_path("a b?c#d%", "/access"), "/api/launcher/instances/a%20b%3Fc%23d%25/access");
  EXPECT_EQ(instance_api_path("ü", ""), "/api/launcher/instances/%C3%BC");
  EXPECT_FALSE(instance_api_path("..", "/access"));
  EXPECT_FALSE(instance_api_path("a/b", "/access"));
  EXPECT_EQ(instance_api_path("a/b", "").error().text(), "Недопустимый идентификатор сервера: a/b");
}

TEST(FetchInstances, GetsTheListWithTheLauncherAgent) {
  FakeBackend be;
  be.route("GET", "/api/launcher/instances", Answer::json(200, R"([{"id":"main"},{"id":"second"}])"));
  auto rx = spawn_fetch_instances(be.base_url() + "//");
  auto got = rx.recv();
  ASSERT_TRUE(got && got->has_value()) << (got ? got->error() : "no message");
  ASSERT_EQ((*got)->size(), 2u);
  EXPECT_EQ((**got)[1].id, "second");
  EXPECT_FALSE(rx.recv().has_value());  // one message per fetch

  auto log = be.requests_to("/api/launcher/instances");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].header("User-Agent"), "ozo-launcher/0.1.36");
  EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
}

TEST(FetchInstances, FailuresCarryTheirContext) {
  FakeBackend be;
  const std::string base = be.base_url();
  // The same method and path are routed again further down, and the later steps rely on the newest
  // answer replacing this one.
  be.route("GET", "/api/launcher/instances", Answer::text(404, "not here"));
  EXPECT_EQ(fetch_instances(base), InstanceListResult(std::unexpected("HTTP 404")));

  be.route("GET", "/api/launcher/instances", Answer::json(200, R"([{"id":"a"},{"name":"no id"}])"));
  auto bad = fetch_instances(base);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("parse instances list: ")) << bad.error();
  EXPECT_NE(bad.error().find("id"), std::string::npos);

  be.route("GET", "/api/launcher/instances", Answer::json(200, R"({"id":"a"})"));
  EXPECT_TRUE(fetch_instances(base).error().starts_with("parse instances list: "));

  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // The slash after the port must be gone from the URL in the error text too.
  auto refused = fetch_instances(closed + "/");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("GET " + closed + "/api/launcher/instances: ")) << refused.error();
}

TEST(FetchInstances, SlowBodyIsAParseFailureNotARequestFailure) {
  FakeBackend be;
  Answer slow = Answer::json(200, R"([{"id":"a"},{"id":"b"}])");
  slow.stall_after = 5;
  // The pause is five times the request timeout set below, and both are multiplied by the same
  // scale, so the ratio survives on slow machines. The status has arrived by then, which is why
  // the failure is reported as a parse error.
  slow.body_stall = 1500ms * test::kTimeScale;
  be.route("GET", "/api/launcher/instances", slow);
  auto options = instance_list_client_options();
  options.request_timeout = 300ms * test::kTimeScale;
  auto got = fetch_instances(be.base_url(), options);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("parse instances list: ")) << got.error();
}

TEST(FetchInstances, OversizedBodyIsRefused) {
  FakeBackend be;
  // Spaces between brackets are valid JSON for an empty list, so only the size can cause the
  // refusal: the body is kInstanceListMaxBytes plus the two brackets.
  std::string huge = "[" + std::string(kInstanceListMaxBytes, ' ') + "]";
  be.route("GET", "/api/launcher/instances", Answer::json(200, huge));
  auto got = fetch_instances(be.base_url());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("parse instances list: ")) << got.error();
}

}  // namespace
}  // namespace ozo
