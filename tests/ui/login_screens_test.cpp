// The sign-in cards drawn through the real window path under X and saved as
// <build>/screenshots/login-*.png for review; the checks read chosen pixels.
#include <gtest/gtest.h>

#include "support/app_harness.h"
#include "support/screenshot.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"
#include "ui/pages/login.h"

namespace ozo::ui {
namespace {

using test::pixel_near;

const ImRect kArea(0, 36, 1180, 700);

Result<test::Screenshot> shoot(App& app, const std::string& name) {
  return test::take_screenshot({.name = name}, [&](GlWindow&, int) {
    if (app.page == Page::Login) draw_login_page(app, kArea, std::nullopt);
    if (app.page == Page::Register) draw_register_page(app, kArea, std::nullopt);
  });
}

// The card's content column and its rows, as the cards lay them out.
struct Rows {
  float x, w, first_field_top, buttons_top, slot_top;
};
Rows rows(bool login) {
  const ImRect card = sign_in_card_rect(kArea, login ? kLoginCardSize : kRegisterCardSize);
  const float caption = 11 + 4;  // the 11-point caption line and its gap
  Rows r{};
  r.x = card.Min.x + 26;
  r.w = card.GetWidth() - 52;
  r.first_field_top = card.Min.y + 26 + 36 + (login ? 18 : 14) + caption;
  r.buttons_top = login ? r.first_field_top + 38 + 10 + caption + 38 + 12 + 16 + 16
                        : r.first_field_top + 4 * 38 + 3 * (8 + caption) + 16;
  r.slot_top = r.buttons_top + 40 + (login ? 10 : 8);
  return r;
}

TEST(SignInScreens, LoginCardWithErrorAndRegistrationCard) {
  OZO_REQUIRE_X_DISPLAY();
  test::AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  app->page = Page::Login;
  app->login_form.username = "steve";
  app->login_form.password = "hunter22";
  app->login_form.remember = true;

  auto login = shoot(*app, "login-card");
  ASSERT_TRUE(login) << login.error().text();
  const Rows l = rows(true);
  // The primary button, left of its label.
  EXPECT_TRUE(pixel_near(login->at(int(l.x + 14), int(l.buttons_top + 20)), ACCENT));
  // The ticked remember box.
  EXPECT_TRUE(pixel_near(login->at(int(l.x + 3), int(l.buttons_top - 16 - 8)), ACCENT));
  // The brand mark, somewhere along a line through its upper part.
  const ImRect card = sign_in_card_rect(kArea, kLoginCardSize);
  const float header_cy = card.Min.y + 26 + 18;
  bool mark = false;
  for (int x = int(card.Min.x + 26); x < int(card.Max.x - 26) && !mark; ++x)
    mark = test::near(login->at(x, int(header_cy - 12)), ACCENT);
  EXPECT_TRUE(mark);

  app->login_form.error = "Неверный логин или пароль";
  auto error = shoot(*app, "login-card-error");
  ASSERT_TRUE(error) << error.error().text();
  // The error card's bar in ERROR, the retry link's accent text somewhere
  // in its rectangle.
  EXPECT_TRUE(pixel_near(error->at(int(l.x + 3), int(l.slot_top + 38)), ERROR));
  bool link = false;
  for (int y = int(l.slot_top + 76 - 28); y < int(l.slot_top + 76 - 6) && !link; ++y)
    for (int x = int(l.x + l.w - 82); x < int(l.x + l.w - 6) && !link; ++x)
      link = test::near(error->at(x, y), ACCENT, 40);
  EXPECT_TRUE(link);

  app->login_form.error.reset();
  app->login_form.busy = true;
  auto busy = shoot(*app, "login-card-busy");
  ASSERT_TRUE(busy) << busy.error().text();
  EXPECT_TRUE(pixel_near(busy->at(int(l.x + 14), int(l.buttons_top + 20)), ACCENT_DISABLED));

  app->login_form.busy = false;
  app->page = Page::Register;
  app->register_form.username = "new_frog";
  app->register_form.error = "Пароли не совпадают";
  auto reg = shoot(*app, "register-card");
  ASSERT_TRUE(reg) << reg.error().text();
  const Rows r = rows(false);
  EXPECT_TRUE(pixel_near(reg->at(int(r.x + 14), int(r.buttons_top + 20)), ACCENT));
  EXPECT_TRUE(pixel_near(reg->at(int(r.x + 3), int(r.slot_top + 38)), ERROR));
}

}  // namespace
}  // namespace ozo::ui
