// The real launcher plays a demo project of the development platform: the
// player signs in, opens the project from the home grid and presses Play.
// The button goes through the download (held back by the platform so that
// it can be seen), the check and the launch to "ОСТАНОВИТЬ" while the fake
// game runs; a press stops the game and the button is ready again. A broken
// manifest then ends the next press in the error phase with its strip.
// Screenshots of ready, downloading, playing and error are saved.
#include <gtest/gtest.h>


#include "core/files.h"
#include "demo_platform.h"
#include "road.h"
#include "support/play_walk.h"
#include "support/real_program.h"
#include "support/sync_fixtures.h"
#include "ui/kit/theme.h"

namespace ozo::test {
namespace {

using namespace std::chrono_literals;

const char* const kProject = "swamp-survival";

TEST(PlayProgram, PlayDownloadsLaunchesStopsAndShowsAnError) {
  OZO_REQUIRE_REAL_PROGRAM();
  // The fake game keeps running until it is stopped.
  auto run = road::start_signed_in({.name = "play", .env = {std::string(kGameRunsLong)}});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;

  // Every download of the project's pack holds back half its bytes for a
  // while, so that the downloading button can be seen.
  // Whichever address the launcher picked (main or mirror) serves it so.
  const std::vector<PackServer*> packs = l.platform()->packs(kProject);
  ASSERT_EQ(packs.size(), 2u);
  auto hold = [](Answer& a) {
    a.stall_after = a.body.size() / 2;
    a.body_stall = 15s;
  };
  for (PackServer* pack : packs) {
    for (const auto& file : pack->files()) pack->fault_next(PackServer::Source::Backend, file.path, hold, 2);
    pack->fault_next(PackServer::Source::Batch, "", hold, 4);
  }

  // Into the project: the banner with its picture and, once the preview
  // is there, the project's own accent on the Play button.
  auto page = road::open_project(l, 0, "real-play-page");
  ASSERT_TRUE(page) << page.error().text() << "\n" << l.log();
  auto ready = l.wait_screen("real-play-ready", ready_with_picture(kSwampAccent), 60s);
  ASSERT_TRUE(ready) << ready.error().text() << "\n" << l.log();

  // Play; sent again only while the button still shows ready (a second
  // press on a running flow would cancel it).
  ASSERT_TRUE(press_until(l, kPlayX, kButtonY, "real-play-pressed", settled_ready(kSwampAccent), left_ready, 60s))
      << l.log();
  auto downloading = l.wait_screen("real-play-downloading", shows_downloading, 120s);
  ASSERT_TRUE(downloading) << downloading.error().text() << "\n" << l.log();

  // Checked, launched and running: the game wrote its start-up line.
  auto playing = l.wait_screen("real-play-playing", shows_playing, 180s);
  ASSERT_TRUE(playing) << playing.error().text() << "\n" << l.log();
  const auto game_log = l.data_dir() / "instances" / kProject / "profile" / "minecraft.log";
  EXPECT_TRUE(wait_until([&] { return log_holds(game_log, "Setting user: demo"); }, 60s));
  EXPECT_TRUE(l.running());

  // Stop: the button is ready again, and the game ended before its time.
  auto stopped = press_until(l, kPlayX, kButtonY, "real-play-stopped", shows_playing, settled_ready(kSwampAccent), 60s);
  ASSERT_TRUE(stopped) << stopped.error().text() << "\n" << l.log();
  EXPECT_FALSE(log_holds(game_log, "Stopping worker threads")) << "the game ended by itself, not by the stop";

  // A broken manifest: the next press ends in the error phase.
  for (PackServer* pack : packs) pack->set_manifest("{ not a manifest");
  auto error = press_until(l, kPlayX, kButtonY, "real-play-error", settled_ready(kSwampAccent), shows_error, 120s);
  ASSERT_TRUE(error) << error.error().text() << "\n" << l.log();
  EXPECT_TRUE(l.running());
}

}  // namespace
}  // namespace ozo::test
