// The friends page of a player signed in to the development platform, drawn
// in the main window through the real window path and saved as
// <build>/screenshots/friends-page.png; the checks read chosen pixels.
#include <gtest/gtest.h>

#include "backend/auth.h"
#include "demo_platform.h"
#include "support/app_harness.h"
#include "support/screenshot.h"
#include "ui/kit/theme.h"
#include "ui/pages/backdrop.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pages.h"

namespace ozo::ui {
namespace {

using test::near;

// Whether any pixel of the rectangle shows `colour`.
bool shows(const test::Screenshot& s, const ImRect& r, Color32 colour, int tolerance = 3) {
  for (int y = int(r.Min.y); y < int(r.Max.y); ++y)
    for (int x = int(r.Min.x); x < int(r.Max.x); ++x)
      if (near(s.at(x, y), colour, tolerance)) return true;
  return false;
}

TEST(FriendsScreens, FriendsPageOfTheDemoPlayer) {
  OZO_REQUIRE_X_DISPLAY();
  test::TempDir dir("ozo-dev-platform");
  devplatform::DemoPlatform platform({.dir = dir.path(), .port = 0, .mirror_port = -1});
  auto login = login_request("demo", "ozo-demo", platform.base_url());
  ASSERT_TRUE(login) << login.error().text;

  test::AppHarness h;
  auto app = h.app(platform.base_url());
  app->session = Session{login->token, login->uuid, login->minecraft_username, login->display_username};
  app->page = Page::Friends;
  ASSERT_TRUE(test::frames_until(*app, [&] {
    return std::holds_alternative<FriendsState::Loaded>(app->friends_state) && !app->social_rx &&
           app->friend_requests.size() == 1;
  }));

  UiAssets assets;
  auto shot = test::take_screenshot({.name = "friends-page"}, [&](GlWindow&, int) {
    const MainWindowPieces pieces = main_window_pieces({.app = *app, .assets = assets});
    render_main_window({.page = app->page, .open_project = app->open_project}, pieces, ImRect(0, 0, 1180, 700));
  });
  ASSERT_TRUE(shot) << shot.error().text();

  // Centre column 220..870; the page keeps 24 points on either side.
  // The request row's accept pill, the playing friend's green dot and the
  // offline friend's grey one.
  EXPECT_TRUE(shows(*shot, ImRect(680, 190, 700, 270), ACCENT));
  EXPECT_TRUE(shows(*shot, ImRect(262, 280, 267, 380), ACCENT));
  EXPECT_TRUE(shows(*shot, ImRect(262, 350, 267, 450), TEXT_MUTED));
  // Nothing but the backdrop's ground right of the page's margin inside the
  // centre column.
  EXPECT_TRUE(near(shot->at(860, 400), kBackdropGround));
}

}  // namespace
}  // namespace ozo::ui
