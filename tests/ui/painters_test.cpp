/*
 * Runs each painter once in a headless ImGui frame and judges it by the geometry it leaves in the
 * draw list, with no pixels rendered. record() notes the buffer sizes before the call and copies
 * out what was appended as an Added, whose vertices, indices and textures the tests then inspect.
 * Expected colours, alphas and vertex counts are exact, so a change to a painter's layers or mesh
 * has to be matched here. Positions and texture coordinates mostly get a small tolerance for
 * rounding and anti-aliasing.
 */
#include "ui/kit/painters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "support/imgui_headless.h"
#include "ui/kit/theme.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

// What one painter call added to the window's draw list.
struct Added {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;  // relative to `vertices`
  std::vector<ImTextureID> textures;

  // Compares the whole packed colour, alpha included, so one shade at two opacities counts as two
  // colours.
  bool has_colour(ImU32 c) const {
    return std::any_of(vertices.begin(), vertices.end(), [c](const ImDrawVert& v) { return v.col == c; });
  }
  // Area covered by the triangles whose three vertices have colour `c`.
  float area_of(ImU32 c) const {
    // Half the cross product of two edges is a triangle's area, and the absolute value makes the
    // winding irrelevant. Overlapping triangles are counted twice, which is how an overfilled
    // shape shows. Fringe triangles mix the colour with transparent vertices and drop out.
    float sum = 0;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
      const ImDrawVert &a = vertices[indices[i]], &b = vertices[indices[i + 1]], &d = vertices[indices[i + 2]];
      if (a.col != c || b.col != c || d.col != c) continue;
      sum += std::abs((b.pos.x - a.pos.x) * (d.pos.y - a.pos.y) - (b.pos.y - a.pos.y) * (d.pos.x - a.pos.x)) / 2;
    }
    return sum;
  }
};

// Each call gets a fresh ui, so nothing carries over between recordings. The buffers are copied
// inside the frame because they belong to the ui, which is gone once the function returns.
Added record(const std::function<void(ImDrawList*)>& paint) {
  HeadlessUi ui;
  Added out;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The window's list may already hold shapes of its own; these sizes mark where the painter's
    // output begins.
    const int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size, c0 = dl->CmdBuffer.Size;
    const unsigned base = dl->_VtxCurrentIdx;
    paint(dl);
    out.vertices.assign(dl->VtxBuffer.Data + v0, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
    // ImGui stores indices counted from its running vertex index. Taking off the value from before
    // the call makes them start at 0, matching the copied vertices.
    for (int i = i0; i < dl->IdxBuffer.Size; ++i) out.indices.push_back(static_cast<ImDrawIdx>(dl->IdxBuffer[i] - base));
    // Starts one command early, since a painter that keeps the current texture extends the command
    // already open and adds no new one.
    for (int c = std::max(0, c0 - 1); c < dl->CmdBuffer.Size; ++c) out.textures.push_back(dl->CmdBuffer[c].TextureId);
    out.textures.push_back(dl->_CmdHeader.TextureId);
  });
  return out;
}

// 200 by 80 points; several expected positions below are offsets from its edges.
const ImRect kPanel(100, 100, 300, 180);

TEST(GlassStyle, PresetsDecodeToTheirFields) {
  struct Case {
    GlassStyle style;
    int shade, top_light, rim, edge_light;
    Color32 tint;
  } cases[] = {
      {GLASS_CARD, 42, 0, 88, 0, Color32::premultiplied(8, 12, 20, 6)},
      {GLASS_CARD_DEEP, 68, 0, 128, 0, Color32::premultiplied(8, 12, 20, 6)},
      {GLASS_CARD_DEEPEST, 74, 0, 160, 0, Color32::premultiplied(8, 12, 20, 6)},
      {GLASS_SOFT, 54, 0, 68, 0, Color32::premultiplied(6, 8, 16, 6)},
      {GLASS_BUTTON_REST, 64, 96, 96, 64, Color32::premultiplied(8, 12, 20, 6)},
      {GLASS_BUTTON_HOVER, 76, 120, 120, 80, Color32::premultiplied(8, 12, 20, 6)},
      {GLASS_BUTTON_PRESSED, 96, 144, 144, 96, Color32::premultiplied(8, 12, 20, 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.style.shade(), c.shade);
    EXPECT_EQ(c.style.top_light(), c.top_light);
    EXPECT_EQ(c.style.rim(), c.rim);
    EXPECT_EQ(c.style.edge_light(), c.edge_light);
    EXPECT_EQ(c.style.tint(), c.tint);
    // Packing the decoded fields again must give the same value, so no part of a preset is lost
    // between the two directions.
    EXPECT_EQ(GlassStyle::from_fields(c.tint, c.shade, c.top_light, c.rim, c.edge_light), c.style);
  }
}

TEST(GlassPanel, EmptyStyleAndTransparentTintAddNothingVisible) {
  EXPECT_TRUE(record([](ImDrawList* dl) { paint_glass_panel(dl, kPanel, CornerRadii::same(14), {}, GlassStyle{0}); })
                  .vertices.empty());
  // Colour bytes but a zero alpha byte: the tint is not painted.
  EXPECT_TRUE(record([](ImDrawList* dl) {
                // The alpha byte is bits 24 to 31. Here it is 00 above the colour ff8040, while
                // the next case has 01 there, and even that faintest tint must be painted.
                paint_glass_panel(dl, kPanel, CornerRadii::same(14), {}, GlassStyle{0x00000000ff8040ull});
              }).vertices.empty());
  EXPECT_FALSE(record([](ImDrawList* dl) {
                 paint_glass_panel(dl, kPanel, CornerRadii::same(14), {}, GlassStyle{0x00000001ff8040ull});
               }).vertices.empty());
}

TEST(GlassPanel, LightsAndRimUseTheDecodedAlphas) {
  const Added rest = record(
      [](ImDrawList* dl) { paint_glass_panel(dl, kPanel, CornerRadii::same(14), {}, GLASS_BUTTON_REST); });
  // The white alphas of the lights. The brightest, 24, is a quarter of the preset's top light
  // field of 96.
  for (int alpha : {24, 13, 7, 5}) EXPECT_TRUE(rest.has_colour(IM_COL32(255, 255, 255, alpha))) << alpha;
  EXPECT_TRUE(rest.has_colour(IM_COL32(0, 0, 0, 64)));  // shade
  EXPECT_TRUE(rest.has_colour(IM_COL32(0, 0, 0, 32)));  // inner rim line
  EXPECT_TRUE(rest.has_colour(to_imgui(GLASS_OUTLINE)));

  const Added card =
      record([](ImDrawList* dl) { paint_glass_panel(dl, kPanel, CornerRadii::same(14), {}, GLASS_CARD); });
  // The rim line follows the rim field: 29 is a third of the card's 88 with the fraction dropped,
  // as 32 is a third of the button's 96.
  EXPECT_TRUE(card.has_colour(IM_COL32(0, 0, 0, 29)));
  EXPECT_FALSE(card.has_colour(IM_COL32(255, 255, 255, 24)));  // no top light on cards
}

TEST(GlassPanel, BackdropShowsThePartOfTheTextureBeneathThePanel) {
  // An arbitrary id that is just compared and never drawn from, so no real texture is needed.
  const auto tex = reinterpret_cast<ImTextureID>(std::uintptr_t{42});
  // Returns the bounding box of the texture coordinates used. The zero style matters: a tint or
  // shade would add vertices with coordinates of their own and spoil the box.
  auto uv_span = [&](const ImRect& backdrop_rect) {
    const Added a = record([&](ImDrawList* dl) {
      paint_glass_panel(dl, kPanel, CornerRadii::same(14), GlassBackdrop{tex, ImVec2(64, 64), backdrop_rect},
                        GlassStyle{0});
    });
    EXPECT_NE(std::find(a.textures.begin(), a.textures.end(), tex), a.textures.end());
    // Starts inside out, so the first vertex added sets all four sides.
    ImRect uv(1e9f, 1e9f, -1e9f, -1e9f);
    for (const ImDrawVert& v : a.vertices) uv.Add(v.uv);
    return uv;
  };
  const ImRect whole = uv_span(kPanel);
  EXPECT_NEAR(whole.Min.x, 0, 1e-4);
  EXPECT_NEAR(whole.Min.y, 0, 1e-4);
  EXPECT_NEAR(whole.Max.x, 1, 1e-4);
  EXPECT_NEAR(whole.Max.y, 1, 1e-4);
  // A backdrop twice as wide, the panel on its right half.
  const ImRect right = uv_span(ImRect(-100, 100, 300, 180));
  EXPECT_NEAR(right.Min.x, 0.5, 1e-4);
  EXPECT_NEAR(right.Max.x, 1.0, 1e-4);
  // An empty backdrop rectangle maps the whole texture.
  const ImRect empty = uv_span(ImRect(0, 0, 0, 0));
  EXPECT_NEAR(empty.Max.x, 1, 1e-4);
}

TEST(SoftGlow, IntensityIsClampedAndLayersAccumulate) {
  auto glow = [](float intensity) {
    return record([=](ImDrawList* dl) { paint_soft_glow(dl, kPanel, CornerRadii::same(14), 16, intensity); });
  };
  EXPECT_TRUE(glow(0).vertices.empty());
  EXPECT_TRUE(glow(-1).vertices.empty());
  // Equal colours at 2 and 5 show that the upper clamp has taken hold by 2. The sizes are compared
  // first so that the loop can index both lists.
  const Added two = glow(2), five = glow(5);
  ASSERT_EQ(two.vertices.size(), five.vertices.size());
  for (std::size_t i = 0; i < two.vertices.size(); ++i) EXPECT_EQ(two.vertices[i].col, five.vertices[i].col);
  // At intensity 1 the outermost layer has alpha 39; at 2 the first stop at 60.
  std::set<int> alphas;
  for (const ImDrawVert& v : glow(1).vertices) alphas.insert(int(v.col >> IM_COL32_A_SHIFT));
  // The set is sorted, so its last element is the strongest alpha. It rises from 39 to 60 between
  // intensities 1 and 2, so it does not simply double.
  EXPECT_EQ(*alphas.rbegin(), 39);
  std::set<int> strong;
  for (const ImDrawVert& v : two.vertices) strong.insert(int(v.col >> IM_COL32_A_SHIFT));
  EXPECT_EQ(*strong.rbegin(), 60);
}

const std::vector<Color32> kFour{Color32::opaque(255, 0, 0), Color32::opaque(0, 255, 0), Color32::opaque(0, 0, 255),
                                 Color32::opaque(255, 255, 255)};

TEST(GlowBorder, NeedsFourColoursAndSomeOpacity) {
  const std::vector<Color32> three(kFour.begin(), kFour.begin() + 3);
  // The last three numbers are width, opacity and corner radius. Three colours, zero opacity or
  // zero width each paint nothing.
  EXPECT_TRUE(record([&](ImDrawList* dl) { paint_gradient_glow_border(dl, kPanel, three, 10, 1, 14); }).vertices.empty());
  EXPECT_TRUE(record([&](ImDrawList* dl) { paint_gradient_glow_border(dl, kPanel, kFour, 10, 0, 14); }).vertices.empty());
  EXPECT_TRUE(record([&](ImDrawList* dl) { paint_gradient_glow_border(dl, kPanel, kFour, 0, 1, 14); }).vertices.empty());
  const Added full = record([&](ImDrawList* dl) { paint_gradient_glow_border(dl, kPanel, kFour, 10, 1, 14); });
  // Three layers, each with 84 points along the path and an inner and an outer vertex per point:
  // 84 * 2 = 168. Each of the 84 segments is two triangles, 84 * 6 = 504 indices. The vertex
  // numbers in the next test rest on this layout.
  EXPECT_EQ(full.vertices.size(), 3u * 168u);
  EXPECT_EQ(full.indices.size(), 3u * 504u);
}

TEST(GlowBorder, BandsFadeOutwardsAndTheColourWrapsWithoutASeam) {
  const Added a = record([&](ImDrawList* dl) { paint_gradient_glow_border(dl, kPanel, kFour, 20, 1, 14); });
  ASSERT_EQ(a.vertices.size(), 3u * 168u);
  // First layer: inner vertex on the top edge, after the corner radius; the
  // outer one 0.35 x width above it, transparent.
  EXPECT_FLOAT_EQ(a.vertices[0].pos.x, kPanel.Min.x + 14);
  EXPECT_FLOAT_EQ(a.vertices[0].pos.y, kPanel.Min.y);
  // Even vertices are inner and odd ones outer. With a width of 20 the first layer reaches 0.35 *
  // 20 = 7 points out.
  EXPECT_FLOAT_EQ(a.vertices[1].pos.y, kPanel.Min.y - 7);
  EXPECT_EQ(a.vertices[1].col >> IM_COL32_A_SHIFT, 0u);
  EXPECT_EQ(a.vertices[0].col >> IM_COL32_A_SHIFT, 220u);
  // Start of the path: the first colour (red) at three quarters brightness;
  // the last point, where the path closes, is back at red.
  EXPECT_EQ(a.vertices[0].col, IM_COL32(191, 0, 0, 220));
  auto channel = [](ImU32 c, int shift) { return int((c >> shift) & 0xFF); };
  for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT}) {
    // Point 83 is the last of the 84, so its inner vertex is 2 * 83 = 166.
    EXPECT_NEAR(channel(a.vertices[2 * 83].col, shift), channel(a.vertices[0].col, shift), 2);
  }
  // Layer alphas 220, 140, 70.
  EXPECT_EQ(a.vertices[168].col >> IM_COL32_A_SHIFT, 140u);
  EXPECT_EQ(a.vertices[336].col >> IM_COL32_A_SHIFT, 70u);
}

TEST(GlowBorder, DegenerateRectanglePaintsFiniteShapes) {
  // The rectangle has no width, so a radius of 14 cannot fit. The border must still paint
  // something, without infinities or NaN in its coordinates.
  const Added a = record(
      [&](ImDrawList* dl) { paint_gradient_glow_border(dl, ImRect(50, 50, 50, 90), kFour, 10, 1, 14); });
  ASSERT_FALSE(a.vertices.empty());
  for (const ImDrawVert& v : a.vertices) {
    EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
  }
}

TEST(BadgeMarker, StarAndBoltStayInsideAndTheBoltIsNotOverfilled) {
  const ImRect box(0, 0, 100, 100);
  const Added a = record([&](ImDrawList* dl) { paint_badge_marker(dl, box); });
  const ImVec2 c = box.GetCenter();
  for (const ImDrawVert& v : a.vertices) {
    if ((v.col >> IM_COL32_A_SHIFT) == 0) continue;  // anti-aliasing fringe
    EXPECT_LE(std::hypot(v.pos.x - c.x, v.pos.y - c.y), 48.0f + 0.01f);
  }
  // Colour alone shows the star was painted; the loop above would pass on an empty recording.
  EXPECT_TRUE(a.has_colour(to_imgui(ACCENT)));
  // The bolt is concave: its triangles must cover exactly its area.
  const float m = 34.0f;
  // Corners relative to the centre, repeated from the painter's shape with m as its scale for a
  // 100-point box. An area does not depend on position, so the centre need not be added.
  const std::vector<ImVec2> bolt{{0.10f * m, -0.34f * m}, {-0.18f * m, 0.04f * m}, {0.02f * m, 0.04f * m},
                                 {-0.10f * m, 0.34f * m}, {0.18f * m, -0.04f * m}, {0.0f, -0.04f * m}};
  float area2 = 0;
  for (std::size_t i = 0; i < bolt.size(); ++i) {
    const ImVec2 p = bolt[i], q = bolt[(i + 1) % bolt.size()];
    // The shoelace formula: the sum is twice the signed area, here about -132.7, so the bolt
    // covers about 66.35 square points.
    area2 += p.x * q.y - q.x * p.y;
  }
  EXPECT_NEAR(a.area_of(to_imgui(Color32::premultiplied(9, 13, 8, 240))), std::abs(area2) / 2, 0.01);
}

TEST(RoundedRect, PerCornerRadiiAreKeptAndClampedToHalfTheShorterSide) {
  // A square with only its north-east corner rounded: the other corners are
  // sharp points of the outline.
  const Added a = record([](ImDrawList* dl) {
    // The second radius is the north-east corner.
    add_rounded_rect(dl, {.rect = ImRect(0, 0, 40, 40), .radii = {0, 12, 0, 0}, .fill = ACCENT});
  });
  auto near_point = [&](float x, float y) {
    return std::any_of(a.vertices.begin(), a.vertices.end(), [&](const ImDrawVert& v) {
      // The 0.6 tolerance allows for anti-aliasing, which moves the solid vertices about half a
      // point inwards. A radius of 12 keeps the arc's middle about 3.5 points from both edges,
      // well outside it.
      return v.col == to_imgui(ACCENT) && std::abs(v.pos.x - x) < 0.6f && std::abs(v.pos.y - y) < 0.6f;
    });
  };
  EXPECT_TRUE(near_point(0, 0));
  EXPECT_TRUE(near_point(0, 40));
  EXPECT_TRUE(near_point(40, 40));
  EXPECT_FALSE(near_point(40, 0));
  // Radius 999 on a 40 x 20 rectangle: a pill, never past its bounds.
  const Added pill = record([](ImDrawList* dl) {
    // Half the shorter side is 10, so 999 is cut to that.
    add_rounded_rect(dl, {.rect = ImRect(0, 0, 40, 20), .radii = CornerRadii::same(999), .fill = ACCENT});
  });
  for (const ImDrawVert& v : pill.vertices) {
    // The extra point on either side leaves room for the transparent fringe outside the edge.
    EXPECT_GE(v.pos.x, -1.0f);
    EXPECT_LE(v.pos.x, 41.0f);
  }
}

}  // namespace
}  // namespace ozo::ui
