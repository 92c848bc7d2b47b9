// The real launcher against the development platform, in a network of its
// own: it starts as the splash pill, finds the platform on its built-in
// address and grows into the main window.
#include <gtest/gtest.h>

#include "demo_platform.h"
#include "road.h"
#include "support/real_program.h"

namespace ozo::test {
namespace {

using namespace std::chrono_literals;

TEST(RealProgram, StartsAgainstThePlatformAndGrowsIntoTheMainWindow) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = RealLauncher::start({.name = "first-start"});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  ASSERT_TRUE(l.wait_window_size(420, 64, road::kOpened)) << l.log();
  ASSERT_TRUE(l.wait_window_size(1180, 700, road::kOpened)) << l.log();
  auto shot = l.screenshot("real-first-start");
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_TRUE(l.running());
  // The launcher reached the platform: the endpoint race settled on it.
  EXPECT_NE(l.log().find("[endpoint-race] picked http://127.0.0.1:876"), std::string::npos) << l.log();
}

}  // namespace
}  // namespace ozo::test
