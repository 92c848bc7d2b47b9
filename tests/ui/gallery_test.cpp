// The theme's painters and widgets drawn through the real window path and
// saved as <build>/screenshots/widget_gallery.png for review; the test reads
// pixels at chosen points.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/screenshot.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"
#include "ui/kit/ui_assets.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {
namespace {

using test::pixel_near;

constexpr int kWidth = 1180, kHeight = 700;

// Points the checks read (window coordinates).
const ImVec2 kAccentSwatch(30, 30);
const ImVec2 kSurfaceSwatch(90, 30);
const ImVec2 kWhiteSwatch(150, 30);      // CHIP_FILL over white
const ImVec2 kWhiteOutlineSwatch(210, 30);  // GLASS_OUTLINE over white
const ImVec2 kBackground(1150, 680);
const ImVec2 kHoveredButton(260, 440);  // centre of the hovered glass button
const ImRect kTextLine(20, 560, 700, 590);
const ImRect kWidgetBand(20, 405, 700, 475);
constexpr Color32 kBandColour = Color32::hex(0x626A6E);

struct Gallery {
  UiAssets assets;
  TextureHandle backdrop;

  void draw(GlWindow& window) {
    ensure_ui_assets(assets, window.textures());
    if (!backdrop) {
      // A coloured stand-in for the blurred backdrop of the main window.
      std::vector<std::uint8_t> px(64 * 64 * 4);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          std::uint8_t* p = &px[(y * 64 + x) * 4];
          p[0] = static_cast<std::uint8_t>(40 + x * 2);
          p[1] = static_cast<std::uint8_t>(70 + y);
          p[2] = static_cast<std::uint8_t>(110 - x);
          p[3] = 255;
        }
      backdrop = window.textures().create("gallery-backdrop", 64, 64, px, Sampling::Linear);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto swatch = [&](ImVec2 centre, Color32 under, Color32 over) {
      const ImRect r(centre.x - 25, centre.y - 25, centre.x + 25, centre.y + 25);
      add_rounded_rect(dl, {.rect = r, .fill = under});
      add_rounded_rect(dl, {.rect = r, .fill = over});
    };
    swatch(kAccentSwatch, ACCENT, TRANSPARENT);
    swatch(kSurfaceSwatch, SURFACE, TRANSPARENT);
    swatch(kWhiteSwatch, TEXT_BRIGHT, CHIP_FILL);
    swatch(kWhiteOutlineSwatch, TEXT_BRIGHT, GLASS_OUTLINE);
    const Color32 palette[] = {ACCENT_HOVER, ACCENT_DISABLED, TEXT, TEXT_SECONDARY, TEXT_MUTED, TEXT_HINT,
                               TEXT_ON_ACCENT, ERROR, DANGER, CHIP_FILL_HOVER, GLASS_OUTLINE_HOVER};
    for (int i = 0; i < int(std::size(palette)); ++i) swatch(ImVec2(270.0f + 60 * i, 30), palette[i], TRANSPARENT);

    // Glass panels over the backdrop.
    const ImRect backdrop_rect(20, 80, 1160, 240);
    add_rounded_rect(dl, {.rect = backdrop_rect, .fill = TEXT_BRIGHT, .texture = backdrop->id});
    const GlassBackdrop glass{backdrop->id, ImVec2(64, 64), backdrop_rect};
    const GlassStyle styles[] = {GLASS_CARD, GLASS_CARD_DEEP, GLASS_CARD_DEEPEST, GLASS_SOFT};
    for (int i = 0; i < 4; ++i) {
      const ImRect r(40.0f + 280 * i, 100, 280.0f + 280 * i, 220);
      paint_glass_panel(dl, r, {18, 18, 6, 6}, glass, styles[i]);
    }

    // Glow, glow border, badge, logo and pictures.
    const ImRect card(40, 280, 240, 380);
    paint_soft_glow(dl, card, CornerRadii::same(14), 18, 0.6f);
    paint_glass_panel(dl, card, CornerRadii::same(14), std::nullopt, GLASS_CARD);
    const std::vector<Color32> border{Color32::hex(0x83B65C), Color32::hex(0x3A7BD5), Color32::hex(0xD7805F),
                                      Color32::hex(0xEEF0EF), Color32::hex(0x9B59B6)};
    const ImRect banner(300, 280, 560, 380);
    add_rounded_rect(dl, {.rect = banner, .radii = CornerRadii::same(18), .fill = SURFACE});
    paint_gradient_glow_border(dl, banner, border, 18, 1.0f, 18);
    paint_badge_marker(dl, ImRect(600, 290, 680, 370));
    if (assets.logo) dl->AddImage(assets.logo->id, ImVec2(720, 280), ImVec2(820, 380));
    if (assets.default_steve) {  // the head's front face, magnified with hard edges
      dl->AddImage(assets.default_steve->id, ImVec2(840, 280), ImVec2(940, 380), ImVec2(8 / 64.0f, 8 / 64.0f),
                   ImVec2(16 / 64.0f, 16 / 64.0f));
    }
    TextureHandle icons[] = {assets.icon_discord, assets.icon_vk, assets.icon_telegram};
    for (int i = 0; i < 3; ++i) {
      if (icons[i]) dl->AddImage(icons[i]->id, ImVec2(960.0f + 60 * i, 300), ImVec2(1008.0f + 60 * i, 348));
    }

    // Widgets on a mid-grey band, so that the glass reads: glass buttons
    // (at rest, hovered), settings buttons, segments.
    add_rounded_rect(dl, {.rect = kWidgetBand, .radii = CornerRadii::same(8), .fill = kBandColour});
    ImGui::SetCursorPos(ImVec2(40, 420));
    themed_button("Сбросить фильтр", std::nullopt, 160, 34);
    ImGui::SameLine(0, 20);
    themed_button("Повторить", std::nullopt, 132, 36);
    ImGui::SameLine(0, 20);
    settings_primary_button("Сохранить", 140, 40);
    ImGui::SameLine(0, 20);
    settings_ghost_button("Обзор…", 150, 38);
    ImGui::SetCursorPos(ImVec2(40, 490));
    segmented_selector("Стабильный", true);
    ImGui::SameLine(0, 6);
    segmented_selector("Бета", false);
    ImGui::SameLine(0, 6);
    segmented_selector("Тест", false);

    // Text in each family; symbols from the fallback face.
    paint_text(dl, font(Family::Proportional, 15), ImVec2(kTextLine.Min.x, kTextLine.GetCenter().y), kLeftCenter,
               to_imgui(TEXT), "Проверяем доступность сервера… Hello ◆ ♥ ◉ ⚙ №");
    paint_text(dl, font(Family::InterBold, 20), ImVec2(20, 620), kLeftCenter, to_imgui(DANGER),
               "Доступ запрещён — Bold Latin, SemiBold Cyrillic");
    paint_text(dl, font(Family::InterSemiBold, 26), ImVec2(720, 460), kLeftCenter, to_imgui(TEXT_BRIGHT),
               "Заголовок 26");
    paint_text(dl, font(Family::Monospace, 14), ImVec2(720, 510), kLeftCenter, to_imgui(TEXT_SECONDARY),
               "mono 0123456789 Ёжик №");
    paint_text(dl, font(Family::Proportional, 11), ImVec2(720, 540), kLeftCenter, to_imgui(TEXT_MUTED),
               "small 11 — подпись");
  }
};

TEST(WidgetGallery, ScreenshotShowsPaletteWidgetsAndText) {
  OZO_REQUIRE_X_DISPLAY();
  Gallery gallery;
  auto shot = test::take_screenshot(
      {.name = "widget_gallery",
       .width = kWidth,
       .height = kHeight,
       .frames = 4,
       .input = [](ImGuiIO& io, int) { io.MousePos = kHoveredButton; }},
      [&](GlWindow& w, int) { gallery.draw(w); });
  ASSERT_TRUE(shot) << shot.error().text();
  ASSERT_EQ(shot->image.width, kWidth);
  ASSERT_TRUE(std::filesystem::exists(shot->path));

  auto at = [&](ImVec2 p) { return shot->at(int(p.x), int(p.y)); };
  EXPECT_TRUE(pixel_near(at(kAccentSwatch), ACCENT, 1));
  EXPECT_TRUE(pixel_near(at(kSurfaceSwatch), SURFACE, 1));
  EXPECT_TRUE(pixel_near(at(kBackground), Color32::opaque(2, 3, 3), 1));
  // Premultiplied colours blend as designed: source + white x (1 - alpha).
  EXPECT_TRUE(pixel_near(at(kWhiteSwatch), Color32::opaque(13 + 87, 14 + 87, 15 + 87), 2));
  EXPECT_TRUE(pixel_near(at(kWhiteOutlineSwatch), Color32::opaque(5 + 99, 6 + 99, 7 + 99), 2));
  // The primary settings button at rest is the accent green (left of its label).
  EXPECT_TRUE(pixel_near(shot->at(40 + 160 + 20 + 132 + 20 + 12, 440), ACCENT, 2));

  // Text is present: bright pixels along the text line.
  int bright = 0;
  for (int y = int(kTextLine.Min.y); y < int(kTextLine.Max.y); ++y)
    for (int x = int(kTextLine.Min.x); x < int(kTextLine.Max.x); ++x) bright += shot->at(x, y)[1] > 180;
  EXPECT_GT(bright, 300);
  // The hovered glass button is shaded deeper than the one at rest (8
  // points in from the left edge of each, mid-height).
  const test::Pixel rest = shot->at(48, 437), hovered = shot->at(228, 438);
  for (int k = 0; k < 3; ++k) EXPECT_GE(rest[k], hovered[k] + 3) << k;
  EXPECT_LT(rest[0], kBandColour.r);  // and glass darkens what lies beneath

  // The skin's face magnified 12.5 times keeps hard texel edges (nearest
  // sampling): only the few colours of its texels appear, no blends.
  std::set<std::uint32_t> face_colours;
  for (int y = 282; y < 378; ++y)
    for (int x = 842; x < 938; ++x) {
      const test::Pixel p = shot->at(x, y);
      face_colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  EXPECT_LE(face_colours.size(), 8u);
  // The logo is drawn: its frog green is there.
  EXPECT_TRUE(pixel_near(shot->at(770, 330), Color32::hex(0x63B43A), 2));
}

}  // namespace
}  // namespace ozo::ui

namespace ozo::ui {
namespace {

TEST(Screenshot, TransparentWindowKeepsCoverageInAlpha) {
  OZO_REQUIRE_X_DISPLAY();
  auto shot = test::take_screenshot(
      {.name = "transparent_pill", .width = 420, .height = 64, .frames = 2, .transparent = true, .clear = {0, 0, 0, 0}},
      [](GlWindow&, int) {
        add_rounded_rect(ImGui::GetWindowDrawList(),
                         {.rect = ImRect(2, 2, 418, 62), .radii = CornerRadii::same(30), .fill = SURFACE});
      });
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(shot->at(0, 0)[3], 0);  // outside the pill: see-through
  EXPECT_EQ(shot->at(210, 32)[3], 255);
  EXPECT_TRUE(test::pixel_near(shot->at(210, 32), SURFACE, 1));
}

}  // namespace
}  // namespace ozo::ui
