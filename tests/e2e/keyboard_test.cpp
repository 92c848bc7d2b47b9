// The real launcher from the keyboard: Tab walks the login card from the
// name field to the password field and on to "Войти", whose focus ring shows,
// and Enter signs in. On a project page Tab reaches the reinstall square,
// Enter opens the reinstall dialog with the focus on "Отмена", Tab moves it
// to "Переустановить" and Enter starts the reinstall: the pack downloads
// again. Screenshots of each focused step are saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "demo_platform.h"
#include "road.h"
#include "support/play_walk.h"
#include "support/real_program.h"
#include "ui/kit/focus.h"
#include "ui/kit/theme.h"

namespace ozo::test {
namespace {

using namespace std::chrono_literals;

// The login card (road.h).
using road::kCardLeft;
using road::kLoginButtonsY;
using road::kNameFieldY;
using road::kPasswordFieldY;

// The reinstall dialog in the 1180 × 700 window: the content area's centre
// is (590, 368), the panel 440 × 200 around it, the buttons 180 × 40 from
// 60 to 20 points above the panel's bottom (468).
constexpr int kDialogCancelLeft = 590 - 187;
constexpr int kDialogActionLeft = 590 + 7;
constexpr int kDialogButtonTop = 408;
constexpr int kReinstallLeft = 404;  // the reinstall square: 404..460 × 290..346

// Rows between y0 and y1 that hold a pixel of `colour` within 2 points of
// x: a focus ring's left edge (2 points wide, 3 outside the widget) fills
// them, in white for a button and in the accent for a text field.
int ring_rows(const Screenshot& s, int x, int y0, int y1, ui::Color32 colour = ui::kFocusRing) {
  int rows = 0;
  for (int y = y0; y < y1; ++y)
    if (road::count_near(s, x - 2, y, x + 3, y + 1, colour, 24) > 0) ++rows;
  return rows;
}
// A ring along the left edge of a widget whose left edge is `left`.
ScreenProbe ring_left_of(int left, int y0, int y1) {
  return [=](const Screenshot& s) { return ring_rows(s, left - 3, y0, y1) >= (y1 - y0) * 9 / 10; };
}

// Pixels in the focus ring's white that differ between two screens: a Tab
// taken moves the ring by far more than a text cursor's blink.
int ring_pixels_moved(const Screenshot& a, const Screenshot& b) {
  int moved = 0;
  for (int y = 0; y < std::min(a.image.height, b.image.height); ++y)
    for (int x = 0; x < std::min(a.image.width, b.image.width); ++x)
      moved += near(a.at(x, y), ui::kFocusRing, 24) != near(b.at(x, y), ui::kFocusRing, 24);
  return moved;
}

// Tab until `focused` shows, one press at a time. The next press goes only
// once the screen shows the last one taken (the target, or the ring moved),
// so that a slow frame never makes the walk overshoot; a press whose stop
// wears no white ring is followed after a generous wait.
Result<Screenshot> tab_until(RealLauncher& l, const std::string& shot, const ScreenProbe& focused, int presses) {
  auto before = l.screenshot(shot + "-before");
  if (!before) return fail(before.error());
  if (focused(*before)) return before;
  for (int i = 0; i < presses; ++i) {
    if (auto r = l.key("Tab"); !r) return fail(r.error());
    std::optional<Screenshot> seen;
    auto shown = l.wait_screen(shot, [&](const Screenshot& s) {
      seen = s;
      return focused(s) || ring_pixels_moved(*before, s) >= 60;
    }, 30s);
    // No capture at all: the window is gone, and more presses cannot help.
    if (!seen) return fail("Tab toward " + shot + ": " + shown.error().text() + "\n" + l.log());
    if (focused(*seen)) return *seen;
    before = *seen;
  }
  return fail("Tab never reached " + shot + "\n" + l.log());
}

TEST(KeyboardProgram, TabAndEnterSignInAndConfirmTheReinstall) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = RealLauncher::start({.name = "keyboard", .env = {std::string(kGameRunsLong)}});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  ASSERT_TRUE(l.wait_window_size(1180, 700, road::kOpened));
  ASSERT_TRUE(l.wait_screen("real-keys-login", road::login_card_shown, road::kOpened));

  // The name field by the pointer once, then only keys.
  auto field_filled = [](int y) {
    return [y](const Screenshot& s) {
      for (int x = kCardLeft + 10; x < kCardLeft + 200; ++x)
        for (int yy = y - 4; yy <= y + 4; ++yy)
          if (s.at(x, yy)[1] > 150) return true;
      return false;
    };
  };
  bool named = false;
  for (int attempt = 0; attempt < 2 && !named; ++attempt) {
    ASSERT_TRUE(l.click(590, kNameFieldY));
    // The keys go once the field takes the typing.
    if (!l.wait_screen("real-keys-name-focused",
                       [](const Screenshot& s) { return road::field_focused(s, kNameFieldY); }, road::kTaken))
      continue;
    ASSERT_TRUE(l.type("demo"));
    named = l.wait_screen("real-keys-name", field_filled(kNameFieldY), road::kTaken).has_value();
  }
  ASSERT_TRUE(named);
  // Tab puts the password field into typing: its accent outline shows, and
  // the keys land there.
  ASSERT_TRUE(l.key("Tab"));
  auto password = l.wait_screen(
      "real-keys-password-focused",
      [](const Screenshot& s) { return ring_rows(s, kCardLeft + 1, kPasswordFieldY - 7, kPasswordFieldY + 7, ui::ACCENT) >= 12; },
      10s);
  ASSERT_TRUE(password) << "Tab did not move the typing to the password field\n" << l.log();
  ASSERT_TRUE(l.type("ozo-demo"));
  ASSERT_TRUE(l.wait_screen("real-keys-password", field_filled(kPasswordFieldY), 10s)) << l.log();

  // Past "Запомнить меня" to "Войти" (a pill: its ring is straight only
  // near the middle): the ring shows, and Enter signs in.
  auto ring = tab_until(l, "real-keys-login-focused", ring_left_of(kCardLeft, kLoginButtonsY - 5, kLoginButtonsY + 5), 4);
  ASSERT_TRUE(ring) << ring.error().text();
  ASSERT_TRUE(l.key("Return"));
  auto home = l.wait_screen("real-keys-home", [](const Screenshot& s) { return road::rail_shows(s, road::RailEntry::Home); },
                            30s);
  ASSERT_TRUE(home) << home.error().text() << "\n" << l.log();

  // A project page by the pointer; then Tab to the reinstall square.
  auto page = road::open_project(l, 0, "real-keys-page");
  ASSERT_TRUE(page) << page.error().text() << "\n" << l.log();
  auto ready = l.wait_screen("real-keys-ready", ready_with_picture(kSwampAccent), 60s);
  ASSERT_TRUE(ready) << ready.error().text() << "\n" << l.log();
  // The ring shows in the frame that takes the Tab; the square's hover look
  // (its outline turns orange) fades in over the frames after it.
  const ScreenProbe square_ringed = ring_left_of(kReinstallLeft, 300, 336);
  auto square_hovered = [](const Screenshot& s) {
    return road::count_near(s, kReinstallLeft - 1, 306, kReinstallLeft + 2, 330, ui::Color32::hex(0xE0A060), 40) >= 20;
  };
  ASSERT_FALSE(square_ringed(*ready));
  ASSERT_FALSE(square_hovered(*ready));
  auto square = tab_until(l, "real-keys-reinstall-focused", square_ringed, 60);
  ASSERT_TRUE(square) << square.error().text();
  auto hovered = l.wait_screen("real-keys-reinstall-hover", square_hovered, 15s);
  ASSERT_TRUE(hovered) << hovered.error().text();

  // Enter opens the dialog with the keyboard on "Отмена"; Tab moves it to
  // "Переустановить"; Enter confirms.
  ASSERT_TRUE(l.key("Return"));
  auto dialog = l.wait_screen("real-keys-dialog",
                              ring_left_of(kDialogCancelLeft, kDialogButtonTop + 11, kDialogButtonTop + 29), 15s);
  ASSERT_TRUE(dialog) << dialog.error().text() << "\n" << l.log();
  auto action = tab_until(l, "real-keys-dialog-action",
                          ring_left_of(kDialogActionLeft, kDialogButtonTop + 11, kDialogButtonTop + 29), 3);
  ASSERT_TRUE(action) << action.error().text();
  ASSERT_TRUE(l.key("Return"));

  // The dialog is gone and Play started over: the pack downloads again.
  auto started = l.wait_screen("real-keys-reinstalling", left_ready, 60s);
  ASSERT_TRUE(started) << started.error().text() << "\n" << l.log();
  EXPECT_TRUE(l.running());
}

// Keys a few milliseconds apart, right after the click that focuses a field,
// as a quick typist sends them while frames are slow: every character,
// BackSpace, Ctrl+A and Tab must count, in order, or the sign-in fails.
TEST(KeyboardProgram, QuickKeysRightAfterAClickAllCount) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = RealLauncher::start({.name = "quick-keys"});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  ASSERT_TRUE(l.wait_window_size(1180, 700, road::kOpened)) << l.log();
  ASSERT_TRUE(l.wait_screen("real-quick-login", road::login_card_shown, road::kOpened)) << l.log();

  auto keys = [](std::string delay, std::vector<std::string> names) {
    names.insert(names.begin(), {"key", "--delay", std::move(delay)});
    return names;
  };
  auto chain = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::string> click{"mousedown", "1", "mouseup", "1"};
  // A wrong name, all of it taken back by Ctrl+A, a name with a two-letter
  // typo, and the typo taken back by two quick BackSpaces: "demo".
  ASSERT_TRUE(l.move(kCardLeft + 100, kNameFieldY));
  ASSERT_TRUE(l.send_input(chain({click, keys("8", {"x", "y", "z", "ctrl+a", "d", "e", "m", "o", "q", "z"}),
                                   keys("20", {"BackSpace", "BackSpace"})})));
  ASSERT_TRUE(l.move(kCardLeft + 100, kPasswordFieldY));
  ASSERT_TRUE(l.send_input(chain({click, keys("6", {"o", "z", "o", "minus", "d", "e", "m", "o"})})));
  // Two Tabs 30 ms apart: past "Запомнить меня" to "Войти", which Enter
  // presses. One Tab lost, and Enter would tick the box instead.
  ASSERT_TRUE(l.send_input(keys("30", {"Tab", "Tab", "Return"})));
  auto home = l.wait_screen("real-quick-home", [](const Screenshot& s) { return road::rail_shows(s, road::RailEntry::Home); },
                            30s);
  // Whether "Войти" was pressed at all: a lost Tab ticks the box instead.
  ASSERT_TRUE(home) << home.error().text() << "\nsign-in requests the platform took: "
                    << l.platform()->request_count("POST", "/api/auth/login") << "\n"
                    << l.log();
}

}  // namespace
}  // namespace ozo::test
