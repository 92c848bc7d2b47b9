// The main window as the launcher draws it, with the pieces built so far:
// the blurred backdrop, the navigation rail and the side panel.
#include <gtest/gtest.h>

#include <cmath>

#include "support/app_harness.h"
#include "support/screenshot.h"
#include "ui/kit/theme.h"
#include "ui/pages/backdrop.h"
#include "ui/pages/nav_rail.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pages.h"

namespace ozo::ui {
namespace {

using test::pixel_near;

// `top` (premultiplied) blended over an opaque colour.
Color32 over(Color32 top, Color32 under) {
  auto ch = [&](int t, int u) { return static_cast<std::uint8_t>(std::lround(t + u * (255 - top.a) / 255.0)); };
  return Color32::opaque(ch(top.r, under.r), ch(top.g, under.g), ch(top.b, under.b));
}

TEST(MainWindowPages, ScreenshotShowsBackdropRailAndSidePanel) {
  OZO_REQUIRE_X_DISPLAY();
  test::AppHarness h;
  auto app = h.app("http://127.0.0.1:1");
  app->page = Page::Home;
  app->session = Session{.token = "t", .uuid = "u-1", .minecraft_username = "steve", .display_username = "Стив"};
  app->currency_balance = 250;
  app->friend_requests.resize(3);

  std::unique_ptr<TextureStore> store;
  UiAssets assets;
  BackdropTextures backdrop;
  const ImRect window(0, 0, 1180, 700);
  auto shot = test::take_screenshot({.name = "main_window_rail_side"}, [&](GlWindow&, int) {
    if (!store) store = make_gl_texture_store();
    ensure_ui_assets(assets, *store);
    ensure_backdrop(backdrop, store.get());
    const MainWindowPieces pieces = main_window_pieces(
        {.app = *app, .assets = assets, .textures = store.get(), .backdrop = &backdrop,
         .glass = glass_backdrop(backdrop, window)});
    render_main_window({.page = app->page, .open_project = app->open_project, .detail_anim = 0.0f}, pieces, window);
  });
  ASSERT_TRUE(shot) << shot.error().text();

  // The centre shows the blurred backdrop, cut left and right to cover the
  // window (480 x 270 onto 1180 x 700).
  const std::optional<RgbaImage> smoke = decode_smoke_backdrop();
  const RgbaImage cpu = build_smoke_backdrop(smoke ? &*smoke : nullptr);
  auto texel = [&](float px, float py) {
    const float mx = (1.0f - (1180.0f / 700.0f) / (480.0f / 270.0f)) / 2.0f;
    const float u = mx + (px + 0.5f) / 1180.0f * (1.0f - 2.0f * mx), v = (py + 0.5f) / 700.0f;
    const int tx = std::clamp(int(u * 480.0f), 0, 479), ty = std::clamp(int(v * 270.0f), 0, 269);
    const std::uint8_t* p = &cpu.pixels[(std::size_t(ty) * 480 + tx) * 4];
    return Color32::opaque(p[0], p[1], p[2]);
  };
  for (auto [x, y] : {std::pair{600, 530}, {300, 600}, {800, 650}})
    EXPECT_TRUE(pixel_near(shot->at(x, y), texel(float(x), float(y)), 4)) << x << "," << y;
  // The rail's own veil over the backdrop, and the accent bar of the active
  // home entry (entries start 112 points below the rail's top).
  EXPECT_TRUE(pixel_near(shot->at(150, 500), over(kColumnFill, texel(150, 500)), 4));
  EXPECT_TRUE(pixel_near(shot->at(1, 168), ACCENT, 2));
  // The friends badge: a DANGER pill right of the label.
  EXPECT_TRUE(pixel_near(shot->at(168, 212), DANGER, 3));
  // The side panel: the balance card's + circle and the coin.
  EXPECT_TRUE(pixel_near(shot->at(1137, 166), ACCENT, 3));
  EXPECT_TRUE(pixel_near(shot->at(898, 166), Color32::hex(0xFF9A40), 3));
  // The avatar square shows the default head (not the empty accent fill).
  const auto face = shot->at(921, 91);
  EXPECT_FALSE(pixel_near(face, over(Color32::premultiplied(24, 34, 17, 48), over(CHIP_FILL, texel(921, 91))), 6));
}

}  // namespace
}  // namespace ozo::ui
