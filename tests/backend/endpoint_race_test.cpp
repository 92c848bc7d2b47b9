#include "backend/endpoint_race.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/fake_backend.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;
using Steady = std::chrono::steady_clock;

std::string closed_url() { return "http://127.0.0.1:" + std::to_string(test::closed_port()); }

// Runs the race and returns the stderr it printed.
std::string race(Config& cfg, const std::vector<std::string>& candidates, std::chrono::milliseconds deadline = 5s) {
  testing::internal::CaptureStderr();
  endpoint_race(cfg, candidates, deadline);
  return testing::internal::GetCapturedStderr();
}

TEST(EndpointRace, MirrorWinsWhenDefaultAnswers503) {
  FakeBackend primary, mirror;
  primary.route("HEAD", "/api/health", Answer::status_only(503));
  Answer ok = Answer::status_only(200);
  ok.head_delay = 50ms;
  mirror.route("HEAD", "/api/health", ok);
  Config cfg;
  cfg.backend_url = "https://configured.example";  // replaced whatever it was
  std::string err = race(cfg, {primary.base_url(), mirror.base_url()});
  EXPECT_EQ(cfg.backend_url, mirror.base_url());
  EXPECT_EQ(cfg.auth_url, mirror.base_url() + "/yggdrasil");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, std::regex(R"(\[endpoint-race\] picked (\S+) \(latency (\d+)ms\)\n)"))) << err;
  EXPECT_EQ(m[1], mirror.base_url());
  EXPECT_GE(std::stoi(m[2]), 50);
  EXPECT_EQ(mirror.count("HEAD", "/api/health"), 1u);
  // The losing request may still be on its way when the race has its winner.
  test::wait_for([&] { return primary.count("HEAD", "/api/health") > 0; }, 5s);
  EXPECT_EQ(primary.count("HEAD", "/api/health"), 1u);
  auto sent = mirror.requests_to("/api/health");
  EXPECT_EQ(sent[0].header("User-Agent"), "ozo-launcher/endpoint-race");
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
}

TEST(EndpointRace, UnreachableFallsBackToDefaultAtOnce) {
  Config cfg;
  std::string first = closed_url(), second = closed_url();
  // Ends when both probes have failed: a deadline this long would hold the test up.
  std::string err = race(cfg, {first, second}, std::chrono::hours(1));
  EXPECT_EQ(cfg.backend_url, first);
  EXPECT_EQ(cfg.auth_url, first + "/yggdrasil");
  EXPECT_EQ(err, "[endpoint-race] picked " + first + " (latency 0ms)\n");
}

TEST(EndpointRace, SlowerThanTheDeadlineFallsBackAtTheDeadline) {
  FakeBackend primary, mirror;
  // Both answers are held until the race is over.
  test::Gate answers;
  primary.route("HEAD", "/api/health", answers.hold(Answer::status_only(200)));
  mirror.route("HEAD", "/api/health", answers.hold(Answer::status_only(200)));
  Config cfg;
  auto t0 = Steady::now();
  std::string err = race(cfg, {primary.base_url(), mirror.base_url()}, 300ms);
  auto took = Steady::now() - t0;
  answers.open();
  EXPECT_GE(took, 290ms);
  EXPECT_EQ(cfg.backend_url, primary.base_url());
  EXPECT_EQ(err, "[endpoint-race] picked " + primary.base_url() + " (latency 0ms)\n");
}

TEST(EndpointRace, WinnerKeptAsGivenAuthUrlTrimmed) {
  FakeBackend mirror;
  mirror.route("HEAD", "/api/health", Answer::status_only(204));
  Config cfg;
  std::string winner = mirror.base_url() + "//";
  std::string err = race(cfg, {closed_url(), winner});
  EXPECT_EQ(cfg.backend_url, winner);
  EXPECT_EQ(cfg.auth_url, mirror.base_url() + "/yggdrasil");
  EXPECT_TRUE(err.starts_with("[endpoint-race] picked " + winner + " (latency ")) << err;
  EXPECT_EQ(mirror.count("HEAD", "/api/health"), 1u);  // slashes trimmed before the path
}

TEST(EndpointRace, HeadOnlyGetRouteAloneDoesNotCount) {
  // The probe asks HEAD; a GET-only 200 route is served to HEAD as well, but a
  // dedicated HEAD route answering 500 must make the probe lose.
  FakeBackend primary;
  primary.route("GET", "/api/health", Answer::text(200, "ok"));
  primary.route("HEAD", "/api/health", Answer::status_only(500));
  Config cfg;
  std::string fallback = closed_url();
  race(cfg, {fallback, primary.base_url()});
  EXPECT_EQ(cfg.backend_url, fallback);
  EXPECT_EQ(primary.count("GET", "/api/health"), 0u);
}

}  // namespace
}  // namespace ozo
