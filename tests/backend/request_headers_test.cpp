// The exact header set each kind of backend request puts on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <set>
#include <string>

#include "account/skin.h"
#include "backend/api.h"
#include "backend/auth.h"
#include "backend/device_report.h"
#include "backend/instance_access.h"
#include "backend/instances.h"
#include "core/channel.h"
#include "support/fake_backend.h"
#include "sync/manifest.h"
#include "sync/sync_messages.h"

namespace ozo {
namespace {

using test::Answer;
using test::FakeBackend;
using test::Match;

struct NoRepaint final : Repaint {
  void request() override {}
  void request_after(std::chrono::milliseconds) override {}
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::set<std::string> header_names(const test::RecordedRequest& r) {
  std::set<std::string> out;
  for (const auto& [k, v] : r.headers) out.insert(lower(k));
  return out;
}

TEST(RequestHeaders, EachRequestKindSendsExactlyItsHeaders) {
  FakeBackend be;
  be.route("GET", "/api/launcher/instances", Answer::json(200, "[]"));
  be.route("GET", "/api/launcher/instances/i1/access", Answer::json(200, "{}"));
  be.route("POST", "/api/auth/login", Answer::json(401, R"({"error":"no"})"));
  be.route("POST", "/api/auth/validate", Answer::json(401, R"({"error":"no"})"));
  be.route("POST", "/api/launcher/hwid", Answer::status_only(204));
  be.route("POST", "/api/post", Answer::status_only(204));
  be.route("GET", "/api/skins/me", Answer::status_only(404));
  be.route("GET", "/api/launcher/instances/i1/manifest", Answer::json(500, "{}"));
  const std::string base = be.base_url();

  struct Case {
    const char* kind;
    const char* method;
    const char* path;
    std::function<void()> run;
    std::set<std::string> headers;
  } cases[] = {
      {"instance list", "GET", "/api/launcher/instances", [&] { (void)fetch_instances(base); },
       {"host", "accept", "user-agent"}},
      {"access with token", "GET", "/api/launcher/instances/i1/access",
       [&] { (void)check_instance_access(base, "i1", std::string("t")); }, {"host", "accept", "user-agent", "authorization"}},
      {"login", "POST", "/api/auth/login", [&] { (void)login_request("u", "p", base); },
       {"host", "accept", "user-agent", "content-type", "content-length"}},
      // An empty POST: its zero length, no content type.
      {"session validation", "POST", "/api/auth/validate", [&] { (void)validate_session_request(base, "t"); },
       {"host", "accept", "user-agent", "content-length", "authorization"}},
      {"device report", "POST", "/api/launcher/hwid",
       [&] {
         auto [tx, rx] = channel<std::string>();
         ::testing::internal::CaptureStderr();
         hwid_send_thread(std::move(tx), base, "ab", "t", std::make_shared<NoRepaint>());
         (void)::testing::internal::GetCapturedStderr();
       },
       {"host", "accept", "content-type", "content-length", "authorization"}},
      {"account post", "POST", "/api/post", [&] { (void)api_post_json(base, "/api/post", "t", {{"a", 1}}); },
       {"host", "accept", "user-agent", "content-type", "content-length", "authorization"}},
      {"skin info", "GET", "/api/skins/me", [&] { (void)fetch_skin_info(base, "t"); },
       {"host", "accept", "user-agent", "authorization"}},
      {"manifest", "GET", "/api/launcher/instances/i1/manifest",
       [&] {
         auto [tx, rx] = channel<SyncEvent>();
         std::atomic<bool> cancel{false};
         (void)fetch_manifest(base, "i1", tx, cancel);
       },
       {"host", "accept", "user-agent", "accept-encoding"}},
  };
  for (const auto& c : cases) {
    be.clear_log();
    c.run();
    auto sent = be.requests_to(c.path);
    ASSERT_EQ(sent.size(), 1u) << c.kind;
    EXPECT_EQ(sent[0].method, c.method) << c.kind;
    EXPECT_EQ(header_names(sent[0]), c.headers) << c.kind;
    EXPECT_NE(sent[0].header("Accept-Encoding").value_or("identity"), "") << c.kind;
    if (auto ae = sent[0].header("Accept-Encoding")) {
      EXPECT_EQ(*ae, "identity") << c.kind;
    }
  }
}

}  // namespace
}  // namespace ozo
