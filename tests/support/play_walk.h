// The Play button of the project page in the real launcher
// (support/real_program.h): pressing it and reading its phase from the
// screen. Signing in and opening a project are the road's (e2e/road.h).
//
//   ASSERT_TRUE(l.wait_screen("ready", ready_with_picture(kSwampAccent), 60s));
//   ASSERT_TRUE(press_until(l, kPlayX, kButtonY, "pressed", settled_ready(kSwampAccent), left_ready, 60s));
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/real_program.h"
#include "ui/kit/colour.h"

namespace ozo::test {

using ScreenProbe = std::function<bool(const Screenshot&)>;

// An entry of `RealLauncherOptions::env` that keeps the fake game running
// until it is stopped. The launcher fixes the game's JVM options itself; the
// JVM also reads options from its environment, which the game inherits.
inline constexpr std::string_view kGameRunsLong = "JAVA_TOOL_OPTIONS=-Dozo.fixture.sleep_ms=600000";

// On the project page (rail collapsed to 68, no side panel) the banner spans
// (92, 84)..(780, 364); the Play button (92 + 688 - 24 - 220, 364 - 18 - 56)
// is 220 × 56, the folder square 10 points left of it and the reinstall
// square 66 further left; the strips end 8 points above the button.
inline constexpr int kButtonLeft = 536;
inline constexpr int kButtonRight = 756;
inline constexpr int kButtonY = 318;
inline constexpr int kPlayX = (kButtonLeft + kButtonRight) / 2;
inline constexpr int kReinstallX = 432;
inline constexpr int kStripBottom = 282;
// The project page's "Назад".
inline constexpr int kBackX = 120;
inline constexpr int kBackY = 60;
// The accents of the first two demo projects' previews.
// The demo platform's first project, the one the walks play.
inline const std::string kSwamp = "swamp-survival";
inline constexpr ui::Color32 kSwampAccent = ui::Color32::hex(0x9BC46B);
inline constexpr ui::Color32 kClassicAccent = ui::Color32::hex(0x7FA7D9);
// The busy button's dark track.
inline constexpr ui::Color32 kTrack = ui::Color32::hex(0x1C2816);

int brightest(const Pixel& p);

// The button's left end, beside its label.
Pixel button_face(const Screenshot& s);
// At rest in the project's accent, with the reinstall square: not the first frame of a starting flow,
// which still has the ready colour.
ScreenProbe settled_ready(ui::Color32 accent);
// Ready, and the banner shows its picture rather than the placeholder.
ScreenProbe ready_with_picture(ui::Color32 accent);
// A dark square over the bright banner picture.
bool reinstall_square(const Screenshot& s);
// The dark track at the button's right end and the download line's dark
// pill above it.
bool shows_downloading(const Screenshot& s);
// The press was taken: the dark track of a busy phase, the progress fill,
// or (on a fast machine) already the stop colour. Not merely "no longer the
// ready colour": the hovered button is lighter too.
bool left_ready(const Screenshot& s);
bool shows_playing(const Screenshot& s);
// The error phase with its red strip above the button.
bool shows_error(const Screenshot& s);

// Moves the pointer off the banner, so that no hover look is captured.
void pointer_away(RealLauncher& l);

// Clicks at (x, y) until `taken` shows on screen; the last capture is saved
// as <shot>.png.
Result<Screenshot> click_until(RealLauncher& l, int x, int y, const std::string& shot, const ScreenProbe& taken,
                               std::chrono::milliseconds each, int attempts = 4);

// A press of the Play button until `done` shows, sent again only while the
// screen still shows `before` (the press was not taken): a second press on
// a flow that did move on would cancel or restart it.
Result<Screenshot> press_until(RealLauncher& l, int x, int y, const std::string& shot, const ScreenProbe& before,
                               const ScreenProbe& done, std::chrono::milliseconds limit);

bool log_holds(const std::filesystem::path& file, std::string_view needle);

}  // namespace ozo::test
