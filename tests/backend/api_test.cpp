/*
 * Runs the JSON POST helper against a local fake HTTP server and checks the options each kind of
 * request client is built with. The POST tests follow one path: register an answer, call the
 * helper, then look at the result and, where the sent bytes matter, at the requests the server
 * logged. A result is either success without a body or an error whose text holds the status and
 * body, or the transport library's message.
 */
#include "backend/api.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ozo/deployment.h"
#include "support/fake_backend.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

TEST(ApiClients, SettingsOfEveryRequestKind) {
  EXPECT_EQ(launcher_user_agent(), "ozo-launcher/" + std::string(deployment::kLauncherVersion));
  // The literal pins the version as well as the format, so raising kLauncherVersion means changing
  // this and the other 0.1.36 literals.
  EXPECT_EQ(launcher_user_agent(), "ozo-launcher/0.1.36");
  struct Case {
    const char* name;
    http::ClientOptions got;
    std::optional<std::chrono::milliseconds> connect;
    std::chrono::milliseconds request;
    std::optional<std::string> ua;
  } cases[] = {
      {"account", client_settings::account(), 5s, 15s, "ozo-launcher/0.1.36"},
      {"race", client_settings::endpoint_race(), 3s, 4s, "ozo-launcher/endpoint-race"},
      {"auth", client_settings::auth(), std::nullopt, 15s, "ozo-launcher/0.1.36"},
      {"device", client_settings::device_report(), std::nullopt, 10s, std::nullopt},
      {"instances", client_settings::instance_list(), 10s, 20s, "ozo-launcher/0.1.36"},
      {"access", client_settings::instance_access(), 8s, 12s, "ozo-launcher/0.1.36"},
      {"reachability", client_settings::reachability(), 5s, 10s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.connect_timeout, c.connect) << c.name;
    EXPECT_EQ(c.got.request_timeout, c.request) << c.name;
    EXPECT_EQ(c.got.user_agent, c.ua) << c.name;
  }
  auto hc = http_client();
  ASSERT_TRUE(hc);
  EXPECT_EQ(hc->options().user_agent, "ozo-launcher/0.1.36");
}

TEST(ApiPostJson, SendsCompactJsonWithBearerToTheJoinedUrl) {
  FakeBackend be;
  be.route("POST", "/api/friends/add", Answer::json(200, "{\"ignored\":true}"));
  nlohmann::ordered_json body;
  body["username"] = "steve";
  body["note"] = "a b";
  // The base ends in two slashes and the path starts with one; the log lookup below finds the
  // request only if the join leaves a single slash.
  auto r = api_post_json(be.base_url() + "//", "/api/friends/add", "tok-1", body);
  ASSERT_TRUE(r) << r.error().text();
  auto log = be.requests_to("/api/friends/add");
  ASSERT_EQ(log.size(), 1u);
  // ordered_json keeps insertion order, so username precedes note; a key-sorting json object would
  // put note first.
  EXPECT_EQ(log[0].body, "{\"username\":\"steve\",\"note\":\"a b\"}");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(log[0].header("User-Agent"), "ozo-launcher/0.1.36");
}

TEST(ApiPostJson, StatusResults) {
  FakeBackend be;
  be.route("POST", "/s500", Answer::text(500, "oops"));
  be.route("POST", "/s400", Answer::json(400, "{\"error\":\"bad\"}"));
  Answer cut = Answer::text(404, "never fully sent");
  // The status arrives but none of the body does, so the error keeps the code and has nothing
  // after it: "404: ".
  cut.cut_after = 0;
  be.route("POST", "/s404cut", cut);
  Answer no_content = Answer::status_only(204);
  no_content.body_stall = 30s;  // a body read would hang; success must not read
  be.route("POST", "/s204", no_content);
  Answer ok = Answer::text(200, "x");
  ok.stall_after = 0;
  ok.body_stall = 30s;
  be.route("POST", "/s200slow", ok);
  struct Case {
    const char* path;
    std::optional<std::string> error;
  } cases[] = {
      {"/s500", "500: oops"},
      {"/s400", "400: {\"error\":\"bad\"}"},
      {"/s404cut", "404: "},
      {"/s204", std::nullopt},
      {"/s200slow", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = api_post_json(be.base_url(), c.path, "t", nlohmann::ordered_json::object());
    if (c.error) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().text(), *c.error);
    } else {
      EXPECT_TRUE(r) << c.path << ": " << r.error().text();
    }
    // The stalled answers hold their bodies for 30 s, so a call that waited for a success body
    // would break this 5 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << c.path;
  }
}

TEST(ApiPostJson, TransportFailureKeepsTheLibraryText) {
  auto r = api_post_json("http://127.0.0.1:" + std::to_string(test::closed_port()), "/api/x", "t",
                         nlohmann::ordered_json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Couldn't connect to server")) << r.error().text();
}

}  // namespace
}  // namespace ozo
