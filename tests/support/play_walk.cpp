/*
 * Reads the phase of the Play button from single pixels of a screenshot and presses it until the
 * wanted phase appears. The probes compare colours at fixed points in window coordinates; the
 * click helpers pass such probes to the launcher's wait_screen. Playing and error share one button
 * colour, so the reinstall square and the red strip tell them apart. The pointer is moved away
 * after each click, before the screen is judged.
 */
#include "support/play_walk.h"

#include <algorithm>

#include "core/files.h"
#include "ui/kit/theme.h"

namespace ozo::test {

using namespace std::chrono_literals;

namespace {

// The error strip's red bar, a few rows under its top.
bool error_bar(const Screenshot& s) {
  // With kStripBottom at 282 this scans rows 242 to 265; one matching pixel is enough.
  for (int y = kStripBottom - 40; y < kStripBottom - 16; ++y)
    if (near(s.at(kButtonRight - 40, y), ui::ERROR, 16)) return true;
  return false;
}

}  // namespace

// The largest channel serves as brightness, so a pixel counts as dark only when red, green and
// blue are all low.
int brightest(const Pixel& p) { return std::max({p[0], p[1], p[2]}); }

Pixel button_face(const Screenshot& s) { return s.at(kButtonLeft + 24, kButtonY); }

ScreenProbe settled_ready(ui::Color32 accent) {
  // The accent is captured by value, as the probe outlives this call.
  return [accent](const Screenshot& s) { return near(button_face(s), accent, 10) && reinstall_square(s); };
}

ScreenProbe ready_with_picture(ui::Color32 accent) {
  return [ready = settled_ready(accent)](const Screenshot& s) { return ready(s) && brightest(s.at(700, 120)) > 90; };
}

bool reinstall_square(const Screenshot& s) { return brightest(s.at(kReinstallX, kButtonY - 20)) < 60; }

bool shows_downloading(const Screenshot& s) {
  return near(s.at(kButtonRight - 12, kButtonY), kTrack, 12) && brightest(s.at(kButtonRight - 12, kStripBottom - 8)) < 80 &&
         !reinstall_square(s);
}

bool left_ready(const Screenshot& s) {
  const Pixel p = button_face(s);
  return near(p, kTrack, 14) || near(p, ui::ACCENT, 10) || near(p, ui::ERROR, 10);
}

bool shows_playing(const Screenshot& s) { return near(button_face(s), ui::ERROR, 10) && !reinstall_square(s); }

bool shows_error(const Screenshot& s) {
  return near(button_face(s), ui::ERROR, 10) && reinstall_square(s) && error_bar(s);
}

void pointer_away(RealLauncher& l) {
  // Another try follows only a failed move. If all three fail the caller goes on, since the
  // pointer's place is a matter of looks.
  for (int attempt = 0; attempt < 3; ++attempt)
    if (l.move(1100, 660)) return;
}

Result<Screenshot> click_until(RealLauncher& l, int x, int y, const std::string& shot, const ScreenProbe& taken,
                               std::chrono::milliseconds each, int attempts) {
  // The time limit `each` applies to one attempt, so four attempts can wait four times that long.
  // This suits targets where a repeated click does no harm.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (auto r = l.click(x, y); !r) return fail(r.error());
    pointer_away(l);
    if (auto seen = l.wait_screen(shot, taken, each)) return seen;
  }
  return fail("the click at " + std::to_string(x) + "," + std::to_string(y) + " was not taken");
}

Result<Screenshot> press_until(RealLauncher& l, int x, int y, const std::string& shot, const ScreenProbe& before,
                               const ScreenProbe& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Presses end at four or at the deadline, whichever comes first.
  for (int presses = 0; presses < 4 && std::chrono::steady_clock::now() < end; ++presses) {
    if (auto r = l.click(x, y); !r) return fail(r.error());
    pointer_away(l);
    // A press shows within a few frames; until then the old look stays.
    auto seen = l.wait_screen(shot, done, 10s);
    if (seen) return seen;
    auto now = l.screenshot(shot);
    // Only a capture that still shows the old look permits another press. A failed capture or any
    // other look falls through to waiting.
    if (now && before(*now)) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The wait gets at least one second, even when the 10-second wait above has used up the limit
    // and `left` is negative.
    return l.wait_screen(shot, done, std::max(left, std::chrono::milliseconds(1000)));
  }
  return fail("the press at " + std::to_string(x) + "," + std::to_string(y) + " was not taken");
}

bool log_holds(const std::filesystem::path& file, std::string_view needle) {
  auto text = read_file(file);
  // A file that cannot be read counts as not holding the text.
  return text && text->find(needle) != std::string::npos;
}

}  // namespace ozo::test
