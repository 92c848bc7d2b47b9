// The exact header set each kind of backend request puts on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <set>
#include <string>

#include "account/profile_requests.h"
#include "account/skin.h"
#include "account/skin_jobs.h"
#include "app/app.h"
#include "app/custom_bg.h"
#include "app/startup_checks.h"
#include "backend/endpoint_race.h"
#include "catalog/preview.h"
#include "catalog/project_content.h"
#include "social/friend_actions.h"
#include "social/heartbeat.h"
#include "social/social_refresh.h"
#include "support/temp_dir.h"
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

// Satisfies the repaint argument of the device report without any window to redraw.
struct NoRepaint final : Repaint {
  void request() override {}
  void request_after(std::chrono::milliseconds) override {}
};

// Runs each kind of request once against the fake backend and compares the header names with the
// expected set. The comparison is exact, so a header that appears or disappears fails the case
// just as a wrong one does. Six kinds are expected without a user-agent: device report,
// reachability probe, play session, custom background, news and preview. Requests with a JSON body
// carry a content type and a length; POSTs without a body carry the length alone.
TEST(RequestHeaders, EachRequestKindSendsExactlyItsHeaders) {
  FakeBackend be;
  // The results of the calls are dropped, so an error status serves as well as a success here.
  // What matters is that each path used in the table has a route and that its answer leads to no
  // second request on that path.
  be.route("GET", "/api/launcher/instances", Answer::json(200, "[]"));
  be.route("GET", "/api/launcher/instances/i1/access", Answer::json(200, "{}"));
  be.route("POST", "/api/auth/login", Answer::json(401, R"({"error":"no"})"));
  be.route("POST", "/api/auth/validate", Answer::json(401, R"({"error":"no"})"));
  be.route("POST", "/api/launcher/hwid", Answer::status_only(204));
  be.route("POST", "/api/post", Answer::status_only(204));
  be.route("GET", "/api/skins/me", Answer::status_only(404));
  be.route("GET", "/api/launcher/instances/i1/manifest", Answer::json(500, "{}"));
  be.route("HEAD", "/api/health", Answer::status_only(200));
  be.route("HEAD", "/api/launcher/launcher.exe.sha256", Answer::status_only(200));
  be.route("POST", "/api/auth/register", Answer::json(409, R"({"error":"taken"})"));
  be.route("GET", "/api/launcher/instances/i2/access", Answer::json(200, "{}"));
  be.route("GET", "/api/account/me", Answer::status_only(500));
  be.route("PUT", "/api/account/profile", Answer::status_only(204));
  be.route("POST", "/api/pirra/topup", Answer::status_only(500));
  be.route("GET", "/api/friends/list", Answer::json(200, "[]"));
  be.route("POST", "/api/friends/accept/7", Answer::status_only(204));
  be.route("POST", "/api/friends/heartbeat", Answer::status_only(204));
  be.route("POST", "/api/launcher/play-session", Answer::status_only(204));
  be.route("DELETE", "/api/skins/me", Answer::status_only(204));
  be.route("POST", "/api/skins/upload", Answer::status_only(500));
  be.route("GET", "/api/launcher/background", Answer::status_only(404));
  be.route("GET", "/api/launcher/instances/i1/news", Answer::json(200, "[]"));
  be.route("GET", "/api/launcher/instances/i1/reviews", Answer::json(200, "[]"));
  be.route("GET", "/api/launcher/instances/i1/media", Answer::json(200, "[]"));
  be.route("GET", "/api/launcher/instances/i1/preview", Answer::json(200, "{}"));
  // The lambdas in the table capture this string and the temporary directory by reference, so they
  // may run only while this test body is active.
  const std::string base = be.base_url();
  // Gives the custom background case a cache location of its own.
  test::TempDir tmp("ozo-headers");

  struct Case {
    const char* kind;
    const char* method;
    // Selects the log entries that are counted and checked; requests to other paths during the
    // same run are not looked at.
    const char* path;
    // Has to finish its request before returning, because the log is read straight afterwards.
    // This is why the thread functions are called directly and not started on threads.
    std::function<void()> run;
    // Names are in lower case, the form in which they are compared with header_names().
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
         // The receiver is never read, but it stays in scope until the call returns, so the sender
         // still has its other end.
         auto [tx, rx] = channel<std::string>();
         ::testing::internal::CaptureStderr();
         // Stderr is captured around the call to keep its messages out of the test output; the
         // captured text is thrown away.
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
         // The manifest request is the only one in the table that names accept-encoding, so it is
         // also the one for which the value check at the end of the loop applies.
         auto [tx, rx] = channel<SyncEvent>();
         // Stays false, so nothing asks the fetch to stop before its request has gone out.
         std::atomic<bool> cancel{false};
         (void)fetch_manifest(base, "i1", tx, cancel);
       },
       {"host", "accept", "user-agent", "accept-encoding"}},
      {"endpoint race", "HEAD", "/api/health",
       [&] {
         // The outcome of the probe goes into the channel and is ignored; only the HEAD request is
         // of interest.
         auto [tx, rx] = channel<RaceMessage>();
         endpoint_race_probe(std::move(tx), base);
       },
       {"host", "accept", "user-agent"}},
      {"reachability probe", "HEAD", "/api/launcher/launcher.exe.sha256",
       [&] { (void)check_server_reachability(base); }, {"host", "accept"}},
      {"registration", "POST", "/api/auth/register", [&] { (void)register_request("u", "e@x", "p", base); },
       {"host", "accept", "user-agent", "content-type", "content-length"}},
      {"access without token", "GET", "/api/launcher/instances/i2/access",
       [&] { (void)check_instance_access(base, "i2", std::nullopt); }, {"host", "accept", "user-agent"}},
      {"account record", "GET", "/api/account/me", [&] { (void)fetch_account_me(base, "t"); },
       {"host", "accept", "user-agent", "authorization"}},
      {"account change", "PUT", "/api/account/profile", [&] { (void)update_email(base, "t", "e@x"); },
       {"host", "accept", "user-agent", "content-type", "content-length", "authorization"}},
      {"top-up", "POST", "/api/pirra/topup",
       [&] {
         // As with the other channel users, the result is left unread. The backend answers this
         // call with 500, so no payment page or other success data is needed.
         auto [tx, rx] = channel<TopupResult>();
         topup_thread(std::move(tx), base, "t", 100, nullptr);
       },
       {"host", "accept", "user-agent", "content-type", "content-length", "authorization"}},
      {"friends refresh", "GET", "/api/friends/list", [&] { (void)fetch_friends(base, "t"); },
       {"host", "accept", "user-agent", "authorization"}},
      {"friend action without body", "POST", "/api/friends/accept/7",
       [&] { (void)perform_friend_action(base, "t", FriendAction::accept(7)); },
       {"host", "accept", "user-agent", "content-length", "authorization"}},
      {"presence heartbeat", "POST", "/api/friends/heartbeat",
       [&] { friends_heartbeat_thread(base, "t", presence_report(false, std::nullopt)); },
       {"host", "accept", "user-agent", "content-type", "content-length", "authorization"}},
      {"play session", "POST", "/api/launcher/play-session",
       [&] {
         auto stop = make_stop_flag();
         // The flag is raised before the call, yet one request is still expected. The report must
         // therefore go out before the stop is obeyed, and the stop is what lets the call return
         // instead of keeping the test waiting.
         stop->store(true);
         play_session_thread({.base_url = base, .token = "t", .stop = stop, .log = [](std::string_view) {}});
       },
       {"host", "accept", "content-length", "authorization"}},
      {"skin removal", "DELETE", "/api/skins/me", [&] { (void)request_skin_delete(base, "t"); },
       {"host", "accept", "user-agent", "authorization"}},
      {"skin upload", "POST", "/api/skins/upload",
       [&] { (void)upload_skin(base, "t", "classic", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16, 'x')); },
       {"host", "accept", "user-agent", "content-type", "content-length", "authorization"}},
      {"custom background", "GET", "/api/launcher/background",
       [&] {
         auto record = std::make_shared<CustomBackground>();
         // Points the cache into the temporary directory, so that the test neither reads nor
         // changes a background cached elsewhere.
         record->cache_path = tmp.path() / "custom-bg-cache.bin";
         ::testing::internal::CaptureStderr();
         custom_bg_fetch_thread(base, record, nullptr);
         (void)::testing::internal::GetCapturedStderr();
       },
       {"host", "accept"}},
      {"news", "GET", "/api/launcher/instances/i1/news",
       [&] { (void)fetch_content_list<NewsItem>(base, "i1", news_fetch()); }, {"host", "accept"}},
      {"reviews", "GET", "/api/launcher/instances/i1/reviews",
       [&] { (void)fetch_content_list<ReviewItem>(base, "i1", reviews_fetch()); }, {"host", "accept", "user-agent"}},
      {"media", "GET", "/api/launcher/instances/i1/media",
       [&] { (void)fetch_content_list<MediaItem>(base, "i1", media_fetch()); }, {"host", "accept", "user-agent"}},
      {"preview", "GET", "/api/launcher/instances/i1/preview", [&] { (void)fetch_preview(base, "i1"); },
       {"host", "accept"}},
  };
  for (const auto& c : cases) {
    // Without this, requests from earlier cases would count towards the single one expected below.
    // The two access cases also use different instance ids, so their paths never mix.
    be.clear_log();
    c.run();
    auto sent = be.requests_to(c.path);
    // Fatal, unlike the checks after it: with no entry, sent[0] would be read out of range. A
    // second request on the same path fails here too, which rules out silent retries.
    ASSERT_EQ(sent.size(), 1u) << c.kind;
    EXPECT_EQ(sent[0].method, c.method) << c.kind;
    // A set ignores order and repetition, so this fixes which names are sent, not their sequence.
    EXPECT_EQ(sent[0].header_names(), c.headers) << c.kind;
    // A missing header counts as identity and passes; one that is present but empty fails.
    EXPECT_NE(sent[0].header("Accept-Encoding").value_or("identity"), "") << c.kind;
    if (auto ae = sent[0].header("Accept-Encoding")) {
      // Together with the set above, this leaves two accepted forms: no accept-encoding at all, or
      // exactly identity. For the manifest, a value of gzip would pass the name check and fail
      // here.
      EXPECT_EQ(*ae, "identity") << c.kind;
    }
  }
}

}  // namespace
}  // namespace ozo
