#include "support/play_walk.h"

#include <algorithm>

#include "core/files.h"
#include "ui/theme.h"

namespace ozo::test {

using namespace std::chrono_literals;

namespace {

bool field_has_text(const Screenshot& s, int y) {
  for (int x = kLoginCardLeft + 10; x < kLoginCardLeft + 200; ++x)
    for (int yy = y - 4; yy <= y + 4; ++yy)
      if (s.at(x, yy)[1] > 150) return true;
  return false;
}

// The error strip's red bar, a few rows under its top.
bool error_bar(const Screenshot& s) {
  for (int y = kStripBottom - 40; y < kStripBottom - 16; ++y)
    if (near(s.at(kButtonRight - 40, y), ui::ERROR, 16)) return true;
  return false;
}

// Replaces the text of the login field at `y`, checking on screen that it
// was emptied and filled (a slow frame may take the click after the keys).
Result<void> fill_field(RealLauncher& l, int y, const std::string& text, const std::string& shot) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (auto r = l.click(590, y); !r) return r;
    if (auto r = l.key("ctrl+a"); !r) return r;
    if (auto r = l.key("BackSpace"); !r) return r;
    if (!l.wait_screen(shot, [&](const Screenshot& s) { return !field_has_text(s, y); }, 5s)) continue;
    if (auto r = l.type(text); !r) return r;
    if (l.wait_screen(shot, [&](const Screenshot& s) { return field_has_text(s, y); }, 5s)) return {};
  }
  return fail("the login field did not take the text");
}

}  // namespace

int brightest(const Pixel& p) { return std::max({p[0], p[1], p[2]}); }

Pixel button_face(const Screenshot& s) { return s.at(kButtonLeft + 24, kButtonY); }

ScreenProbe shows_ready(ui::Color32 accent) {
  return [accent](const Screenshot& s) { return near(button_face(s), accent, 10); };
}

ScreenProbe settled_ready(ui::Color32 accent) {
  return [accent](const Screenshot& s) { return near(button_face(s), accent, 10) && reinstall_square(s); };
}

ScreenProbe ready_with_picture(ui::Color32 accent) {
  return [ready = settled_ready(accent)](const Screenshot& s) { return ready(s) && brightest(s.at(700, 120)) > 90; };
}

ScreenProbe project_page(ui::Color32 accent) {
  return [accent](const Screenshot& s) {
    return near(button_face(s), accent, 10) || near(button_face(s), ui::ACCENT, 10);
  };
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

bool login_card_shown(const Screenshot& s) {
  const Pixel p = s.at(kLoginCardLeft + 12, kLoginButtonsY);
  return near(p, ui::ACCENT) || near(p, ui::ACCENT_HOVER);
}

Result<void> sign_in(RealLauncher& l, std::string_view shots) {
  const std::string prefix(shots);
  if (!l.wait_window_size(1180, 700, 60s)) return fail("the main window did not open");
  if (!l.wait_screen(prefix + "-login", login_card_shown, 30s)) return fail("no login card");
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto r = fill_field(l, kLoginNameY, "demo", prefix + "-field"); !r) return r;
    if (auto r = fill_field(l, kLoginPasswordY, "ozo-demo", prefix + "-field"); !r) return r;
    if (auto r = l.click(kLoginCardLeft + 80, kLoginButtonsY); !r) return r;
    if (l.wait_screen(prefix + "-signed-in", [](const Screenshot& s) { return !login_card_shown(s); }, 30s))
      return {};
  }
  return fail("signing in did not leave the login card");
}

void pointer_away(RealLauncher& l) {
  for (int attempt = 0; attempt < 3; ++attempt)
    if (l.move(1100, 660)) return;
}

Result<Screenshot> click_until(RealLauncher& l, int x, int y, const std::string& shot, const ScreenProbe& taken,
                               std::chrono::milliseconds each, int attempts) {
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

}  // namespace ozo::test
