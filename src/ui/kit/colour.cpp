/*
 * Converts between the theme's premultiplied colours and the straight alpha ImGui expects, and
 * mixes stored colours byte by byte.
 */
#include "ui/kit/colour.h"

#include <algorithm>

namespace ozo::ui {

namespace {

// Straight channel of a premultiplied one: c x 255 / a, rounded, at most 255.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  // Adding a / 2 rounds to nearest: c = 64, a = 128 gives 16384 / 128 = 128. Where c exceeds a the
  // quotient passes 255, hence the cap.
  return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
}

}  // namespace

Color32 Color32::unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return TRANSPARENT;
  const auto& row = linear_premultiply_table()[a];
  return Color32{row[r], row[g], row[b], a};
}

ImU32 to_imgui(Color32 c) {
  return IM_COL32(unpremultiply(c.r, c.a), unpremultiply(c.g, c.a), unpremultiply(c.b, c.a), c.a);
}

ImVec4 to_imgui_vec4(Color32 c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

// Alpha is cleared after the division; zeroing it first would make `unpremultiply` return black.
ImU32 to_imgui_faded(Color32 c) { return to_imgui(c) & ~IM_COL32_A_MASK; }

Color32 mix(Color32 first, Color32 second, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  auto one = [t](std::uint8_t x, std::uint8_t y) {
    const float v = x * (1.0f - t) + y * t;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return Color32{one(first.r, second.r), one(first.g, second.g), one(first.b, second.b), one(first.a, second.a)};
}

}  // namespace ozo::ui
