#include "ui/kit/theme.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/imgui_headless.h"
#include "ui/kit/colour.h"
#include "ui/kit/context.h"
#include "ui/kit/fonts.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

// ---- colours ----------------------------------------------------------------

TEST(Colour, PremultipliedColoursReachImGuiAsStraightAlpha) {
  struct Case {
    Color32 in;
    ImU32 out;
  } cases[] = {
      {ACCENT, IM_COL32(0x83, 0xB6, 0x5C, 255)},
      {SURFACE, IM_COL32(0x0E, 0x10, 0x11, 255)},
      {CHIP_FILL, IM_COL32(20, 21, 23, 168)},
      {GLASS_OUTLINE, IM_COL32(8, 10, 11, 156)},
      // Brighter than its alpha: white at that alpha, not an overflow.
      {Color32::premultiplied(255, 255, 255, 6), IM_COL32(255, 255, 255, 6)},
      {TRANSPARENT, IM_COL32(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_imgui(c.in), c.out) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b) << "," << int(c.in.a);
  }
}

TEST(Colour, StraightBlendOfConvertedColourMatchesPremultipliedBlend) {
  // What the GPU does with ImGui's blend state, against the designed
  // result = source + destination x (1 - alpha), over several backgrounds.
  for (Color32 c : {CHIP_FILL, CHIP_FILL_HOVER, GLASS_OUTLINE, GLASS_OUTLINE_HOVER, SELECTED_SEGMENT_FILL}) {
    const ImU32 s = to_imgui(c);
    const float a = ((s >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    for (int dst : {0, 90, 255}) {
      const float straight = ((s >> IM_COL32_R_SHIFT) & 0xFF) * a + dst * (1 - a);
      const float designed = c.r + dst * (1 - c.a / 255.0f);
      EXPECT_NEAR(straight, designed, 1.0) << int(c.r) << " over " << dst;
    }
  }
}

TEST(Colour, UnmultipliedColoursArePremultipliedInLinearLight) {
  EXPECT_EQ(Color32::unmultiplied(255, 255, 255, 128), Color32::premultiplied(188, 188, 188, 128));
  EXPECT_EQ(Color32::unmultiplied(0x83, 0xB6, 0x5C, 255), ACCENT);
  EXPECT_EQ(Color32::unmultiplied(200, 10, 10, 0), TRANSPARENT);
}

TEST(Colour, MixWorksOnStoredBytesAndTruncates) {
  EXPECT_EQ(mix(ACCENT, ACCENT_HOVER, 0.5f), Color32::premultiplied(141, 192, 102, 255));
  EXPECT_EQ(mix(CHIP_FILL, CHIP_FILL_HOVER, 0.0f), CHIP_FILL);
  EXPECT_EQ(mix(CHIP_FILL, CHIP_FILL_HOVER, 1.0f), CHIP_FILL_HOVER);
  EXPECT_EQ(mix(CHIP_FILL, CHIP_FILL_HOVER, 7.0f), CHIP_FILL_HOVER);
  EXPECT_EQ(mix(CHIP_FILL, CHIP_FILL_HOVER, -1.0f), CHIP_FILL);
}

TEST(Colour, TexturePixelsKeepOpaqueAndTransparentColours) {
  std::vector<std::uint8_t> px{
      10, 20, 30, 255,     // opaque: unchanged
      250, 250, 250, 0,    // transparent: colour kept for filtering
      128, 128, 128, 128,  // half grey: shows as the linear-light premultiplied grey
  };
  prepare_texture_pixels(px);
  EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 8),
            (std::vector<std::uint8_t>{10, 20, 30, 255, 250, 250, 250, 0}));
  const Color32 designed = Color32::unmultiplied(128, 128, 128, 128);
  EXPECT_NEAR(px[8] * 128 / 255.0, designed.r, 1.0);
  EXPECT_EQ(px[11], 128);
}

// ---- fonts ------------------------------------------------------------------

TEST(FontFamily, AddFontFamilyPutsLatinAndCyrillicFirstAndEachKeyOnce) {
  struct Case {
    std::vector<std::string> base;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {"L", "C"}},
      {{"L", "C", "X"}, {"L", "C", "X"}},
      {{"X", "C", "Y", "L", "X"}, {"L", "C", "X", "Y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(add_font_family(c.base, "L", "C"), c.expected);
}

TEST(FontFamily, LauncherFamiliesEndWithTheFallbackFaces) {
  const FontDefinitions defs = launcher_font_definitions();
  using V = std::vector<std::string>;
  EXPECT_EQ(defs.families.at("Proportional"), (V{"Inter-400", "Inter-cyr-400", "DejaVuSans"}));
  EXPECT_EQ(defs.families.at("Monospace"), (V{"JetBrainsMono-400", "JetBrainsMono-cyr-400", "DejaVuSansMono", "DejaVuSans"}));
  EXPECT_EQ(defs.families.at("InterMedium"), (V{"Inter-500", "Inter-cyr-400", "Inter-400", "DejaVuSans"}));
  EXPECT_EQ(defs.families.at("InterSemiBold"),
            (V{"Inter-600", "Inter-cyr-600", "Inter-400", "Inter-cyr-400", "DejaVuSans"}));
  EXPECT_EQ(defs.families.at("InterBold"), (V{"Inter-700", "Inter-cyr-600", "Inter-400", "Inter-cyr-400", "DejaVuSans"}));
  for (const auto& [key, src] : defs.fonts) EXPECT_FALSE(src.bytes.empty()) << key;
}

float advance(Font f, ImWchar c) {
  const ImFontGlyph* g = f.face->FindGlyphNoFallback(c);
  return g ? g->AdvanceX : -1.0f;
}

TEST(Fonts, GlyphsComeFromTheFirstFontOfTheFamilyThatHasThem) {
  HeadlessUi ui;
  const Font regular = font(Family::Proportional, 26), semibold = font(Family::InterSemiBold, 26),
             bold = font(Family::InterBold, 26);
  ASSERT_TRUE(refresh_fonts());
  const Font r = font(Family::Proportional, 26), sb = font(Family::InterSemiBold, 26), b = font(Family::InterBold, 26);
  ASSERT_NE(r.face, sb.face);
  ASSERT_NE(sb.face, b.face);
  // Cyrillic in InterBold is SemiBold; its Latin is Bold.
  EXPECT_EQ(advance(b, u'Ж'), advance(sb, u'Ж'));
  EXPECT_NE(advance(b, u'Ж'), advance(r, u'Ж'));
  EXPECT_NE(advance(b, u'W'), advance(sb, u'W'));
  // Symbols the Inter subsets lack come from the fallback face.
  for (ImWchar c : {u'⚙', u'◉', u'◆', u'♥', u'Ё', u'№'}) {
    EXPECT_NE(r.face->FindGlyphNoFallback(c), nullptr) << int(c);
    EXPECT_NE(font(Family::Monospace, 14).face->FindGlyphNoFallback(c), nullptr) << int(c);
  }
  (void)regular, (void)semibold, (void)bold;
}

TEST(Fonts, UnbakedSizeIsScaledFromANearbyFaceUntilRefreshed) {
  HeadlessUi ui;
  const Font before = font(Family::InterBold, 40);
  ASSERT_NE(before.face, nullptr);
  EXPECT_EQ(before.size, 40.0f);
  EXPECT_NE(before.face->FontSize, 40.0f);
  ui.frame([] { font(Family::InterBold, 40); });  // refreshes before the frame
  ui.frame({});
  const Font after = font(Family::InterBold, 40);
  EXPECT_EQ(after.face->FontSize, 40.0f);
  // Faces handed out earlier stay valid across the rebuild.
  EXPECT_GT(text_size(before, "Abc").x, 0.0f);
}

// A face drawn again while the worker bakes it is not baked a second time,
// and the worker's atlas keeps none of the font files it was built from.
TEST(Fonts, AFaceAskedForDuringItsBakeIsBakedOnce) {
  HeadlessUi ui;
  font(Family::InterBold, 31);
  bake_fonts_in_background();
  EXPECT_NE(font(Family::InterBold, 31).face->FontSize, 31.0f);  // still baking
  swap_in_baked_fonts();
  EXPECT_EQ(font(Family::InterBold, 31).face->FontSize, 31.0f);
  EXPECT_FALSE(font_bake_pending());
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  EXPECT_TRUE(atlas->ConfigData.empty());
  int faces_of_31 = 0;
  for (const ImFont* f : atlas->Fonts) faces_of_31 += f->FontSize == 31.0f;
  EXPECT_EQ(faces_of_31, 1);
  // Nothing to build it again from in place: a new face waits for a bake.
  font(Family::InterBold, 33);
  EXPECT_FALSE(refresh_fonts());
  EXPECT_TRUE(font_bake_pending());
}

TEST(Fonts, ScopedFontSetsTheSizeOfStandardWidgets) {
  HeadlessUi ui;
  float baked = 0, scaled = 0, after = 0;
  ui.frame([&] {
    {
      ScopedFont f(font(Family::InterSemiBold, 26));
      baked = ImGui::GetFontSize();
    }
    {
      ScopedFont f(font(Family::InterSemiBold, 33));  // not baked yet: scaled
      scaled = ImGui::GetFontSize();
    }
    after = ImGui::GetFontSize();
  });
  EXPECT_EQ(baked, 26.0f);
  EXPECT_EQ(scaled, 33.0f);
  EXPECT_EQ(after, 15.0f);
  EXPECT_EQ(font(Family::InterSemiBold, 26).face->Scale, 1.0f);
}

TEST(Fonts, LargeFacesBakeLettersOnly) {
  HeadlessUi ui;
  font(Family::Proportional, 96);
  ASSERT_TRUE(refresh_fonts());
  const Font big = font(Family::Proportional, 96);
  EXPECT_EQ(big.face->FontSize, 96.0f);
  for (ImWchar c : {u'A', u'z', u'7', u'Ж', u'ё', u'?'}) EXPECT_NE(big.face->FindGlyphNoFallback(c), nullptr) << int(c);
  EXPECT_EQ(big.face->FindGlyphNoFallback(u'⚙'), nullptr);
}

// The reinstall square's arrow and the other symbols at the sizes they are
// drawn, at each display density: from the face that stands in while the
// density's faces bake, and from the baked face after.
TEST(Fonts, SymbolsAreNeverMissingAtAnyDensity) {
  for (const float density : {1.0f, 1.5f, 2.0f}) {
    HeadlessUi ui;
    // The large faces exist, as on the home grid.
    for (float size : {26.0f, 48.0f, 54.0f, 96.0f}) font(Family::Proportional, size);
    ASSERT_TRUE(refresh_fonts());
    set_font_density(density);
    for (const float size : {12.0f, 16.0f, 20.0f, 26.0f, 28.0f}) {
      const Font stand_in = font(Family::Proportional, size);
      for (ImWchar c : {u'↻', u'⚙', u'✓', u'★'})
        EXPECT_NE(stand_in.face->FindGlyphNoFallback(c), nullptr) << density << " " << size << " " << int(c);
    }
    ASSERT_TRUE(refresh_fonts());
    const Font baked = font(Family::Proportional, 26);
    EXPECT_EQ(baked.face->FontSize, 26.0f * density);
    for (ImWchar c : {u'↻', u'⚙', u'✓', u'★'}) EXPECT_NE(baked.face->FindGlyphNoFallback(c), nullptr) << density;
  }
}

TEST(Fonts, TextRolesAndDefaultFont) {
  HeadlessUi ui;
  EXPECT_EQ(text_role(TextRole::Body).face, ImGui::GetIO().FontDefault);
  EXPECT_EQ(text_role(TextRole::Body).face->FontSize, 15.0f);
  EXPECT_EQ(text_role(TextRole::Small).face->FontSize, 12.0f);
  EXPECT_EQ(text_role(TextRole::Monospace).face->FontSize, 14.0f);
  EXPECT_EQ(text_role(TextRole::Button).face->FontSize, 16.0f);
  EXPECT_EQ(text_role(TextRole::Heading).face->FontSize, 26.0f);
  EXPECT_EQ(text_role(TextRole::Heading).face, font(Family::InterSemiBold, 26).face);
}

// ---- style ------------------------------------------------------------------

TEST(Style, StandardWidgetTextIsDrawnInTheThemeTextColour) {
  HeadlessUi ui;
  EXPECT_EQ(ImGui::GetStyle().FrameRounding, 14.0f);
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 8.0f);
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Text]), to_imgui(TEXT));
  int text_vertices = 0;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    ImGui::Button("Сохранить");
    ImGui::TextUnformatted("Привет");
    for (int i = before; i < dl->VtxBuffer.Size; ++i) text_vertices += dl->VtxBuffer[i].col == to_imgui(TEXT);
  });
  EXPECT_GT(text_vertices, 4 * 10);  // glyph quads of both labels
}

// ---- animate ----------------------------------------------------------------

TEST(Animate, MovesLinearlyOverTheStretchedDurationAndReversesWithoutAJump) {
  HeadlessUi ui;
  const ImGuiID id = animation_id("test", "a");
  const float dt = 0.01f;  // 0.12 s stretched to 0.138 s: 13.8 frames
  std::vector<float> values;
  auto step = [&](float target) {
    float v = 0;
    ui.frame([&] { v = animate(id, target, 0.12f); }, dt);
    values.push_back(v);
    return v;
  };
  EXPECT_EQ(step(0.0f), 0.0f);  // first request: the target at once
  EXPECT_EQ(step(1.0f), 0.0f);  // the frame of the change shows the old movement
  for (int i = 0; i < 5; ++i) step(1.0f);
  // Each frame moves dt / 0.138, looking one predicted frame ahead.
  const float expected = (5 * dt + kPredictedFrameSeconds) / (0.12f * kAnimationStretch);
  EXPECT_NEAR(values.back(), expected, 1e-4);
  EXPECT_TRUE(take_repaint_request().has_value());

  const float reached = values.back();
  const float first_back = step(0.0f);  // the change frame: still moving up
  EXPECT_GT(first_back, reached);
  const float next = step(0.0f);
  EXPECT_LT(next, first_back);
  EXPECT_GT(next, first_back - 2 * dt / 0.138f);  // from where it was, no jump

  for (int i = 0; i < 30; ++i) step(0.0f);
  EXPECT_EQ(values.back(), 0.0f);
  take_repaint_request();
  step(0.0f);
  EXPECT_FALSE(take_repaint_request().has_value());  // settled: no more frames asked for
}

TEST(Animate, IdsFromSaltAndKeyAreIndependentOfTheIdStack) {
  EXPECT_EQ(animation_id("settings_primary", "Сохранить"), animation_id("settings_primary", "Сохранить"));
  EXPECT_NE(animation_id("settings_primary", "Сохранить"), animation_id("settings_ghost", "Сохранить"));
  EXPECT_NE(animation_id("settings_primary", "Сохранить"), animation_id("settings_primary", "Обзор…"));
  EXPECT_NE(animation_id("settings_primary", ""), animation_id("settings_ghost", ""));
}

TEST(UiState, EachContextStartsFresh) {
  ImGuiID id = animation_id("test", "fresh");
  {
    HeadlessUi ui;
    ui.frame([&] { animate(id, 1.0f, 0.1f); });
    ui.frame([&] { animate(id, 0.0f, 0.1f); });
    EXPECT_EQ(ui_state().animations.size(), 1u);
  }
  HeadlessUi other;
  EXPECT_TRUE(ui_state().animations.empty());
}

}  // namespace
}  // namespace ozo::ui
