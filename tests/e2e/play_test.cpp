// The real launcher plays a demo project of the development platform: the
// player signs in, opens the project from the home grid and presses Play.
// The button goes through the download (held back by the platform so that
// it can be seen), the check and the launch to "ОСТАНОВИТЬ" while the fake
// game runs; a press stops the game and the button is ready again. A broken
// manifest then ends the next press in the error phase with its strip.
// Screenshots of ready, downloading, playing and error are saved.
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "demo_platform.h"
#include "support/real_program.h"
#include "support/sync_fixtures.h"
#include "ui/theme.h"

namespace ozo::test {
namespace {

using namespace std::chrono_literals;

// The login card in the 1180 × 700 main window.
constexpr int kCardLeft = 400 + 26;
constexpr int kNameFieldY = 281;
constexpr int kPasswordFieldY = 344;
constexpr int kLoginButtonsY = 427;
// The home grid's first card.
constexpr int kFirstCardX = 390;
constexpr int kFirstCardY = 416;
// On the project page (rail collapsed to 68, no side panel) the banner spans
// (92, 84)..(780, 364); the Play button (92 + 688 - 24 - 220, 364 - 18 - 56)
// is 220 × 56, the folder square 10 points left of it and the reinstall
// square 66 further left; the strips end 8 points above the button.
constexpr int kButtonLeft = 536;
constexpr int kButtonRight = 756;
constexpr int kButtonY = 318;
constexpr int kReinstallX = 432;
constexpr int kStripBottom = 282;
constexpr ui::Color32 kProjectAccent = ui::Color32::hex(0x9BC46B);  // the first project's preview accent
constexpr ui::Color32 kTrack = ui::Color32::hex(0x1C2816);
const char* const kProject = "swamp-survival";

bool field_has_text(const Screenshot& s, int y) {
  for (int x = kCardLeft + 10; x < kCardLeft + 200; ++x)
    for (int yy = y - 4; yy <= y + 4; ++yy)
      if (s.at(x, yy)[1] > 150) return true;
  return false;
}
bool login_card_shown(const Screenshot& s) {
  const Pixel p = s.at(kCardLeft + 12, kLoginButtonsY);
  return near(p, ui::ACCENT) || near(p, ui::ACCENT_HOVER);
}
int brightest(const Pixel& p) { return std::max({p[0], p[1], p[2]}); }

// The button's left end, beside its label.
Pixel button_face(const Screenshot& s) { return s.at(kButtonLeft + 24, kButtonY); }
bool shows_ready(const Screenshot& s) { return near(button_face(s), kProjectAccent, 10); }
// A dark square over the bright banner picture.
bool reinstall_square(const Screenshot& s) { return brightest(s.at(kReinstallX, kButtonY - 20)) < 60; }
// Ready with the reinstall square: not the first frame of a starting flow,
// which still has the ready colour.
bool settled_ready(const Screenshot& s) { return shows_ready(s) && reinstall_square(s); }
// The project page is up: the Play button at rest, with or without the
// preview's accent.
bool project_page(const Screenshot& s) { return shows_ready(s) || near(button_face(s), ui::ACCENT, 10); }
// The dark track at the button's right end and the download line's dark
// pill above it.
bool shows_downloading(const Screenshot& s) {
  return near(s.at(kButtonRight - 12, kButtonY), kTrack, 12) && brightest(s.at(kButtonRight - 12, kStripBottom - 8)) < 80 &&
         !reinstall_square(s);
}
// The press was taken: the dark track of a busy phase, the progress fill,
// or (on a fast machine) already the stop colour. Not merely "no longer the
// ready colour": the hovered button is lighter too.
bool left_ready(const Screenshot& s) {
  const Pixel p = button_face(s);
  return near(p, kTrack, 14) || near(p, ui::ACCENT, 10) || near(p, ui::ERROR, 10);
}
bool shows_playing(const Screenshot& s) { return near(button_face(s), ui::ERROR, 10) && !reinstall_square(s); }
// The error strip's red bar, a few rows under its top.
bool error_bar(const Screenshot& s) {
  for (int y = kStripBottom - 40; y < kStripBottom - 16; ++y)
    if (near(s.at(kButtonRight - 40, y), ui::ERROR, 16)) return true;
  return false;
}
bool shows_error(const Screenshot& s) { return near(button_face(s), ui::ERROR, 10) && reinstall_square(s) && error_bar(s); }

// Replaces the text of the login field at `y`, checking on screen that it
// was emptied and filled (a slow frame may take the click after the keys).
Result<void> fill_field(RealLauncher& l, int y, const std::string& text) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (auto r = l.click(590, y); !r) return r;
    if (auto r = l.key("ctrl+a"); !r) return r;
    if (auto r = l.key("BackSpace"); !r) return r;
    if (!l.wait_screen("real-play-field", [&](const Screenshot& s) { return !field_has_text(s, y); }, 5s)) continue;
    if (auto r = l.type(text); !r) return r;
    if (l.wait_screen("real-play-field", [&](const Screenshot& s) { return field_has_text(s, y); }, 5s)) return {};
  }
  return fail("the login field did not take the text");
}

Result<void> sign_in(RealLauncher& l) {
  if (!l.wait_window_size(1180, 700, 60s)) return fail("the main window did not open");
  if (!l.wait_screen("real-play-login", login_card_shown, 30s)) return fail("no login card");
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto r = fill_field(l, kNameFieldY, "demo"); !r) return r;
    if (auto r = fill_field(l, kPasswordFieldY, "ozo-demo"); !r) return r;
    if (auto r = l.click(kCardLeft + 80, kLoginButtonsY); !r) return r;
    if (l.wait_screen("real-play-signed-in", [](const Screenshot& s) { return !login_card_shown(s); }, 30s)) return {};
  }
  return fail("signing in did not leave the login card");
}

// Moves the pointer off the banner, so that no hover look is captured.
void pointer_away(RealLauncher& l) {
  for (int attempt = 0; attempt < 3; ++attempt)
    if (l.move(1100, 660)) return;
}

// Clicks at (x, y) until `taken` shows on screen; the last capture is saved
// as <shot>.png.
Result<Screenshot> click_until(RealLauncher& l, int x, int y, const std::string& shot,
                               const std::function<bool(const Screenshot&)>& taken, std::chrono::milliseconds each,
                               int attempts = 4) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (auto r = l.click(x, y); !r) return fail(r.error());
    pointer_away(l);
    if (auto seen = l.wait_screen(shot, taken, each)) return seen;
  }
  return fail("the click at " + std::to_string(x) + "," + std::to_string(y) + " was not taken");
}

// A press of the Play button until `done` shows, sent again only while the
// screen still shows `before` (the press was not taken): a second press on
// a flow that did move on would cancel or restart it.
Result<Screenshot> press_until(RealLauncher& l, int x, int y, const std::string& shot,
                               const std::function<bool(const Screenshot&)>& before,
                               const std::function<bool(const Screenshot&)>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (int presses = 0; presses < 4 && std::chrono::steady_clock::now() < end; ++presses) {
    if (auto r = l.click(x, y); !r) return fail(r.error());
    pointer_away(l);
    // A press shows within a few frames; until then the old look stays.
    auto seen = l.wait_screen(shot, done, 10s);
    if (seen) return seen;
    auto now = l.screenshot(shot);
    if (now && before(*now)) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return l.wait_screen(shot, done, std::max(left, std::chrono::milliseconds(1000)));
  }
  return fail("the press at " + std::to_string(x) + "," + std::to_string(y) + " was not taken");
}

bool log_holds(const std::filesystem::path& file, std::string_view needle) {
  auto text = read_file(file);
  return text && text->find(needle) != std::string::npos;
}

TEST(PlayProgram, PlayDownloadsLaunchesStopsAndShowsAnError) {
  OZO_REQUIRE_REAL_PROGRAM();
  // The fake game keeps running until it is stopped.
  auto run = RealLauncher::start({.name = "play", .before_start = [](const std::filesystem::path& data) {
                                    std::ofstream(data / "config.json")
                                        << R"({"jvm_args":"-Dozo.fixture.sleep_ms=600000"})";
                                  }});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  ASSERT_TRUE(sign_in(l)) << l.log();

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
  auto page = click_until(l, kFirstCardX, kFirstCardY, "real-play-page", project_page, 20s);
  ASSERT_TRUE(page) << page.error().text() << "\n" << l.log();
  auto ready = l.wait_screen("real-play-ready", [](const Screenshot& s) {
    return settled_ready(s) && brightest(s.at(700, 120)) > 90;  // the picture, not the placeholder
  }, 60s);
  ASSERT_TRUE(ready) << ready.error().text() << "\n" << l.log();

  // Play; sent again only while the button still shows ready (a second
  // press on a running flow would cancel it).
  const int play_x = (kButtonLeft + kButtonRight) / 2;
  ASSERT_TRUE(press_until(l, play_x, kButtonY, "real-play-pressed", settled_ready, left_ready, 60s)) << l.log();
  auto downloading = l.wait_screen("real-play-downloading", shows_downloading, 120s);
  ASSERT_TRUE(downloading) << downloading.error().text() << "\n" << l.log();

  // Checked, launched and running: the game wrote its start-up line.
  auto playing = l.wait_screen("real-play-playing", shows_playing, 180s);
  ASSERT_TRUE(playing) << playing.error().text() << "\n" << l.log();
  const auto game_log = l.data_dir() / "instances" / kProject / "profile" / "minecraft.log";
  EXPECT_TRUE(wait_until([&] { return log_holds(game_log, "Setting user: demo"); }, 60s));
  EXPECT_TRUE(l.running());

  // Stop: the button is ready again, and the game ended before its time.
  auto stopped = press_until(l, play_x, kButtonY, "real-play-stopped", shows_playing, settled_ready, 60s);
  ASSERT_TRUE(stopped) << stopped.error().text() << "\n" << l.log();

  // A broken manifest: the next press ends in the error phase.
  for (PackServer* pack : packs) pack->set_manifest("{ not a manifest");
  auto error = press_until(l, play_x, kButtonY, "real-play-error", settled_ready, shows_error, 120s);
  ASSERT_TRUE(error) << error.error().text() << "\n" << l.log();
  EXPECT_TRUE(l.running());
}

}  // namespace
}  // namespace ozo::test
