// Shape helpers and the four painters of the theme: glass panel, soft glow,
// gradient glow border and badge marker. They only add shapes to a draw list
// and keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/kit/colour.h"

namespace ozo::ui {

// Corner radii: north-west, north-east, south-west, south-east.
struct CornerRadii {
  float nw = 0, ne = 0, sw = 0, se = 0;
  static constexpr CornerRadii same(float r) { return {r, r, r, r}; }
};

// A rounded rectangle: fill, optional outline, optional texture with its uv
// rectangle (the fill then tints the texture).
struct RoundedRect {
  ImRect rect;
  CornerRadii radii;
  Color32 fill = TRANSPARENT;
  float stroke_width = 0.0f;
  Color32 stroke = TRANSPARENT;
  ImTextureID texture = nullptr;
  ImRect uv{0, 0, 1, 1};
};
void add_rounded_rect(ImDrawList* dl, const RoundedRect& shape);

// A closed polygon, convex or not (no self-intersections), without outline.
void add_polygon(ImDrawList* dl, std::span<const ImVec2> points, Color32 fill);

// A vertex of a triangle mesh, its colour already in ImGui's form: a fade to
// nothing ends in `to_imgui_faded` of its start colour (see colour.h).
struct MeshVertex {
  ImVec2 pos;
  ImU32 colour = 0;
};
// A triangle mesh on ImGui's white texel; indices point into `vertices`.
void add_mesh(ImDrawList* dl, std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices);

// The look of a glass panel packed into one word (byte 0 least significant):
// bytes 0-3 tint (premultiplied r, g, b, a), 4 shade, 5 top_light, 6 rim,
// 7 edge_light.
struct GlassStyle {
  std::uint64_t word = 0;

  static constexpr GlassStyle from_fields(Color32 tint, std::uint8_t shade, std::uint8_t top_light,
                                          std::uint8_t rim, std::uint8_t edge_light) {
    return GlassStyle{std::uint64_t(tint.r) | std::uint64_t(tint.g) << 8 | std::uint64_t(tint.b) << 16 |
                      std::uint64_t(tint.a) << 24 | std::uint64_t(shade) << 32 | std::uint64_t(top_light) << 40 |
                      std::uint64_t(rim) << 48 | std::uint64_t(edge_light) << 56};
  }
  constexpr std::uint8_t byte(int i) const { return static_cast<std::uint8_t>(word >> (8 * i)); }
  constexpr Color32 tint() const { return Color32::premultiplied(byte(0), byte(1), byte(2), byte(3)); }
  constexpr std::uint8_t shade() const { return byte(4); }
  constexpr std::uint8_t top_light() const { return byte(5); }
  constexpr std::uint8_t rim() const { return byte(6); }
  constexpr std::uint8_t edge_light() const { return byte(7); }
  friend constexpr bool operator==(GlassStyle, GlassStyle) = default;
};

inline constexpr GlassStyle GLASS_CARD{0x58002a06140c08};
inline constexpr GlassStyle GLASS_CARD_DEEP{0x80004406140c08};
inline constexpr GlassStyle GLASS_CARD_DEEPEST{0xa0004a06140c08};
inline constexpr GlassStyle GLASS_SOFT{0x44003606100806};
inline constexpr GlassStyle GLASS_BUTTON_REST =
    GlassStyle::from_fields(Color32::premultiplied(8, 12, 20, 6), 64, 96, 96, 64);
inline constexpr GlassStyle GLASS_BUTTON_HOVER =
    GlassStyle::from_fields(Color32::premultiplied(8, 12, 20, 6), 76, 120, 120, 80);
inline constexpr GlassStyle GLASS_BUTTON_PRESSED{0x6090906006140c08};

// The picture behind glass panels: a texture, its size in pixels (carried
// along) and the screen rectangle it is drawn over.
struct GlassBackdrop {
  ImTextureID texture = nullptr;
  ImVec2 size_px;
  ImRect rect;
};

void paint_glass_panel(ImDrawList* dl, const ImRect& rect, CornerRadii radii,
                       const std::optional<GlassBackdrop>& backdrop, GlassStyle style);
void paint_soft_glow(ImDrawList* dl, const ImRect& rect, CornerRadii radii, float spread, float intensity);
void paint_gradient_glow_border(ImDrawList* dl, const ImRect& rect, std::span<const Color32> colours, float width,
                                float opacity, float corner_radius);
void paint_badge_marker(ImDrawList* dl, const ImRect& rect);

// The eight-dot loading spinner. Dot j (0..7) sits on a circle of `orbit`
// at angle j x 2pi/8 + speed x time, filled with the colour's red, green
// and blue at alpha trunc(alpha_first + alpha_step x j) (unmultiplied; the
// colour's own alpha is ignored), so the strongest dot leads the turn.
struct SpinnerDots {
  float orbit = 9.0f;
  float dot_radius = 1.8f;
  float alpha_first = 40.0f;
  float alpha_step = 25.0f;
  float speed = 4.5f;  // radians per second
  // Every dot's alpha is multiplied by it (and truncated again): a spinner
  // that fades in or out with its card.
  float fade = 1.0f;
};
// A spinner on screen asks for its next frame after kSpinnerFrameSeconds.
void paint_spinner_dots(ImDrawList* dl, ImVec2 centre, Color32 colour, double time, const SpinnerDots& look = {});

}  // namespace ozo::ui
