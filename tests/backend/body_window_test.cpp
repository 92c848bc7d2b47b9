// Requests that read a reply whole get one window for the whole body: a
// server that sends each byte well inside the window, but the body as a whole
// slower than it, fails the read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "backend/auth.h"
#include "backend/instance_access.h"
#include "backend/instances.h"
#include "catalog/preview.h"
#include "catalog/project_content.h"
#include "support/fake_backend.h"
#include "support/system_traits.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

constexpr auto kBodyWindow = 500ms * test::kTimeScale;
// 24 bytes: about 2.3 s in all, longer than a window (slowness only makes
// the trickle later).
constexpr auto kByteGap = 100ms;

// A valid JSON value padded with blanks to 24 bytes, so the trickle lasts.
std::string padded(std::string json) {
  json.insert(1, std::string(24 - json.size(), ' '));
  return json;
}

struct BodyWindowOutcome {
  bool ok = false;
  std::string error;  // empty where the request keeps its failure to itself
};

TEST(BodyWindow, TricklingReplyFailsEachRequestThatReadsItWhole) {
  struct Case {
    const char* kind;
    const char* method;
    const char* path;
    std::string body;
    std::function<BodyWindowOutcome(const std::string& base)> run;
    const char* error_prefix;
  } cases[] = {
      {"instance list", "GET", "/api/launcher/instances", padded(R"([{"id":"a"}])"),
       [](const std::string& base) {
         auto o = instance_list_client_options();
         o.request_timeout = kBodyWindow;
         auto r = fetch_instances(base, o);
         return r ? BodyWindowOutcome{true, ""} : BodyWindowOutcome{false, r.error()};
       },
       "parse instances list: "},
      {"instance access", "GET", "/api/launcher/instances/i1/access", padded(R"({"bypass":true})"),
       [](const std::string& base) {
         auto o = instance_access_client_options();
         o.request_timeout = kBodyWindow;
         auto r = check_instance_access(base, "i1", std::string("t"), o);
         return r ? BodyWindowOutcome{true, ""} : BodyWindowOutcome{false, r.error()};
       },
       "parse access json: "},
      {"login", "POST", "/api/auth/login", padded(R"(["t","u","m"])"),
       [](const std::string& base) {
         auto o = auth_client_options();
         o.request_timeout = kBodyWindow;
         auto r = login_request("steve", "pw", base, o);
         return r ? BodyWindowOutcome{true, ""} : BodyWindowOutcome{false, ""};
       },
       ""},
      {"preview", "GET", "/api/launcher/instances/i1/preview", padded(R"({"tagline":"x"})"),
       [](const std::string& base) {
         auto o = preview_client_options();
         o.request_timeout = kBodyWindow;
         return BodyWindowOutcome{fetch_preview(base, "i1", o).has_value(), ""};
       },
       ""},
      {"news", "GET", "/api/launcher/instances/i1/news", padded("[]"),
       [](const std::string& base) {
         auto how = news_fetch();
         how.options.request_timeout = kBodyWindow;
         auto r = fetch_content_list<NewsItem>(base, "i1", how);
         return r ? BodyWindowOutcome{true, ""} : BodyWindowOutcome{false, r.error().text()};
       },
       "bad JSON: "},
  };
  for (const auto& c : cases) {
    for (bool trickle : {false, true}) {
      FakeBackend be;
      Answer a = Answer::json(200, c.body);
      if (trickle) a.trickle = kByteGap;
      be.route(c.method, c.path, a);
      BodyWindowOutcome got = c.run(be.base_url());
      ASSERT_EQ(be.count(c.method, c.path), 1u) << c.kind;
      EXPECT_EQ(got.ok, !trickle) << c.kind << (trickle ? " trickling" : " at once") << ": " << got.error;
      if (trickle && *c.error_prefix) {
        EXPECT_TRUE(got.error.starts_with(c.error_prefix)) << c.kind << ": " << got.error;
        const std::string within = "body not received within " + std::to_string(kBodyWindow.count()) + " ms";
        EXPECT_NE(got.error.find(within), std::string::npos) << c.kind << ": " << got.error;
      }
    }
  }
}

}  // namespace
}  // namespace ozo
