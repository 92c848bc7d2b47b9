// The font atlas of the real window: the splash's faces first, then one
// atlas with every face the screens use, each uploaded as one channel that
// still draws white text, and no CPU copy of its pixels or of the font
// files kept after upload.
#include <gtest/gtest.h>

#include <imgui.h>

#include "support/screenshot.h"
#include "ui/kit/fonts.h"
#include "ui/kit/gl_window.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

// Nor the copies of the font files ImGui makes for each face it bakes.
void expect_no_cpu_pixels() {
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  EXPECT_NE(atlas->TexID, nullptr);
  EXPECT_EQ(atlas->TexPixelsAlpha8, nullptr);
  EXPECT_EQ(atlas->TexPixelsRGBA32, nullptr);
  EXPECT_TRUE(atlas->ConfigData.empty());
}

// White and red-only pixels of a white text drawn on black.
std::pair<int, int> white_and_red(const RgbaImage& img) {
  int white = 0, red = 0;
  for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
    const int r = img.pixels[i], g = img.pixels[i + 1], b = img.pixels[i + 2];
    if (r > 200 && g > 200 && b > 200) ++white;
    if (r > 100 && g < 40 && b < 40) ++red;
  }
  return {white, red};
}

TEST(GlWindowFonts, EveryScreenFaceIsBakedOnceAndTheAtlasKeepsNoPixels) {
  OZO_REQUIRE_X_DISPLAY();
  auto opened = GlWindow::open({.width = 320, .height = 120, .title = "ozo fonts test"});
  ASSERT_TRUE(opened) << opened.error().text();
  GlWindow& w = **opened;
  expect_no_cpu_pixels();
  EXPECT_EQ(font(Family::Proportional, 14).face->FontSize, 14.0f);
  w.settle_fonts();
  expect_no_cpu_pixels();
  // Nothing is left to bake for the faces the screens draw with.
  for (const auto& [family, size] : every_screen_face())
    EXPECT_EQ(font(family, size).face->FontSize, size) << static_cast<int>(family) << " " << size;
  EXPECT_FALSE(font_bake_pending());

  w.begin_frame();
  EXPECT_FALSE(font_bake_pending());
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  paint_text(dl, font(Family::Proportional, 48), ImVec2(10, 10), kLeftTop, IM_COL32_WHITE, "Жw");
  paint_text(dl, font(Family::Proportional, 26), ImVec2(120, 10), kLeftTop, IM_COL32_WHITE, "↻ ✓");
  w.end_frame({0, 0, 0, 1});
  const auto [white, red] = white_and_red(w.read_pixels());
  EXPECT_GT(white, 100);
  EXPECT_EQ(red, 0);

  // A face no screen asked for at start: baked on a worker, swapped in and
  // uploaded, and the new atlas keeps no pixels either.
  font(Family::InterBold, 31);
  w.settle_fonts();
  EXPECT_EQ(font(Family::InterBold, 31).face->FontSize, 31.0f);
  expect_no_cpu_pixels();
}

}  // namespace
}  // namespace ozo::ui
