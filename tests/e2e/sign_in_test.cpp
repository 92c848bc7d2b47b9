// The real launcher against the development platform: a player types a name
// and a password into the login card and presses the button. A wrong
// password shows the Russian error in the card; the right one signs in and
// the main window leaves the card. The cards and the error are saved as
// screenshots for review.
#include <gtest/gtest.h>

#include "demo_platform.h"
#include "road.h"
#include "support/friends_routes.h"
#include "support/play_walk.h"
#include "support/real_program.h"
#include "ui/kit/theme.h"

namespace ozo::test {
namespace {

using namespace std::chrono_literals;

// Window coordinates in the 1180 × 700 main window: the page area starts
// under the 36-point title bar and each card is centred in it.
constexpr int kContentLeft = 400 + 26;  // login and registration card alike
using road::kLoginButtonsY;
using road::kNameFieldY;
using road::kPasswordFieldY;
constexpr int kLoginSlotTop = 457;
constexpr int kRegisterButtonsY = 469;
constexpr int kRegisterGhostX = 696;

// The primary button, at rest or under the pointer that pressed it.
bool primary_button_at(const Screenshot& s, int y) {
  const Pixel p = s.at(kContentLeft + 12, y);
  return near(p, ui::ACCENT) || near(p, ui::ACCENT_HOVER);
}
using road::login_card_shown;
bool register_card_shown(const Screenshot& s) { return primary_button_at(s, kRegisterButtonsY) && !login_card_shown(s); }
// No masked character is drawn in the password field.
bool password_field_empty(const Screenshot& s) {
  for (int x = kContentLeft + 10; x < kContentLeft + 200; ++x)
    for (int y = kPasswordFieldY - 4; y <= kPasswordFieldY + 4; ++y)
      if (s.at(x, y)[1] > 150) return false;
  return true;
}
bool login_error_shown(const Screenshot& s) {
  return near(s.at(kContentLeft + 3, kLoginSlotTop + 38), ui::ERROR, 8);
}

TEST(SignInProgram, AWrongPasswordShowsTheErrorAndTheRightOneSignsIn) {
  OZO_REQUIRE_REAL_PROGRAM();
  auto run = RealLauncher::start({.name = "sign-in"});
  ASSERT_TRUE(run) << run.error().text();
  RealLauncher& l = **run;
  ASSERT_TRUE(l.wait_window_size(1180, 700, road::kOpened));
  auto card = l.wait_screen("real-login-card", login_card_shown, road::kOpened);
  ASSERT_TRUE(card) << card.error().text() << "\n" << l.log();

  // Each field takes the typing before the keys go: a slow frame may take
  // the click after keys sent at once.
  auto focus = [&](int y, const std::string& shot) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!l.click(590, y)) return false;
      if (l.wait_screen(shot, [y](const Screenshot& s) { return road::field_focused(s, y); }, road::kTaken))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(focus(kNameFieldY, "real-login-name-focused"));
  ASSERT_TRUE(l.type("demo"));
  ASSERT_TRUE(focus(kPasswordFieldY, "real-login-password-focused"));
  ASSERT_TRUE(l.type("wrong-secret"));
  ASSERT_TRUE(l.click(kContentLeft + 80, kLoginButtonsY));
  auto error = l.wait_screen("real-login-error", login_error_shown, 30s);
  ASSERT_TRUE(error) << error.error().text() << "\n" << l.log();
  // Still the login card, once the pointer has left "Войти", whose hover
  // look fades out over the frames after.
  pointer_away(l);
  EXPECT_TRUE(l.wait_screen("real-login-error-card", login_card_shown, 15s)) << l.log();

  // The registration card takes the typed name along; back to login.
  ASSERT_TRUE(l.click(kContentLeft + 168 + 80, kLoginButtonsY));
  auto reg = l.wait_screen("real-register-card", register_card_shown, 15s);
  ASSERT_TRUE(reg) << reg.error().text();
  ASSERT_TRUE(l.click(kRegisterGhostX, kRegisterButtonsY));
  ASSERT_TRUE(l.wait_screen("real-login-card-again", login_card_shown, 15s));

  // The password field still holds the wrong password: replace it. The
  // clearing is checked on screen before typing, and sent again if a slow
  // frame took the click after the keys.
  bool cleared = false;
  for (int attempt = 0; attempt < 5 && !cleared; ++attempt) {
    ASSERT_TRUE(focus(kPasswordFieldY, "real-password-focused-again"));
    ASSERT_TRUE(l.key("ctrl+a"));
    ASSERT_TRUE(l.key("BackSpace"));
    cleared = l.wait_screen("real-password-cleared", password_field_empty, 10s).has_value();
  }
  ASSERT_TRUE(cleared);
  ASSERT_TRUE(l.type("ozo-demo"));
  ASSERT_TRUE(l.click(kContentLeft + 80, kLoginButtonsY));
  auto home = l.wait_screen("real-signed-in", [](const Screenshot& s) { return !login_card_shown(s); }, 30s);
  ASSERT_TRUE(home) << home.error().text() << "\n" << l.log();
  // Signed in for real: the launcher's presence heartbeat, which needs the
  // session's token, reached the platform.
  EXPECT_TRUE(wait_until([&] { return l.platform()->friends().user("demo")->status == "online"; }, 30s)) << l.log();
  EXPECT_TRUE(l.running());

  // Neither password ever reached the launcher's output.
  const std::string log = l.log();
  EXPECT_EQ(log.find("wrong-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("ozo-demo"), std::string::npos) << log;
}

}  // namespace
}  // namespace ozo::test
