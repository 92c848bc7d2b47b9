/*
 * Converts between straight sRGB channels, colours premultiplied in linear light, and the straight
 * packed form ImGui takes. Colours enter through a lookup table and leave by dividing alpha out
 * again; texture pixels take both steps in place, so they get the same treatment as colours.
 */
#include "ui/colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace ozo::ui {

namespace {

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Straight channel of a premultiplied one: c x 255 / a, rounded, at most 255.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  // Zero alpha would divide by zero. Adding a / 2 rounds to nearest: c = 50, a = 100 gives 12800 /
  // 100 = 128.
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
}

// premultiplied_linear[a][c]: channel c premultiplied by alpha a in linear light.
const std::array<std::array<std::uint8_t, 256>, 256>& linear_premultiply_table() {
  // Built once, on first use, and on the heap because it takes 64 KiB.
  static const auto table = [] {
    auto t = std::make_unique<std::array<std::array<std::uint8_t, 256>, 256>>();
    std::array<float, 256> lin{};
    for (int c = 0; c < 256; ++c) lin[c] = srgb_to_linear(c / 255.0f);
    // The row for alpha 255 is the identity, so opaque colours escape float rounding.
    for (int a = 0; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) {
        (*t)[a][c] = a == 255 ? std::uint8_t(c) : to_byte(linear_to_srgb(lin[c] * a / 255.0f) * 255.0f);
      }
    }
    return t;
  }();
  return *table;
}

}  // namespace

float srgb_to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) {
  // Also keeps negative values away from pow, which would return NaN.
  if (c <= 0.0f) return 0.0f;
  if (c >= 1.0f) return 1.0f;
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

Color32 Color32::unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return TRANSPARENT;
  // White at alpha 128 is stored as 188, not 128, because the scaling happens in linear light.
  const auto& row = linear_premultiply_table()[a];
  return Color32{row[r], row[g], row[b], a};
}

ImU32 to_imgui(Color32 c) {
  return IM_COL32(unpremultiply(c.r, c.a), unpremultiply(c.g, c.a), unpremultiply(c.b, c.a), c.a);
}

ImVec4 to_imgui_vec4(Color32 c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

ImU32 to_imgui_faded(Color32 c) { return to_imgui(c) & ~IM_COL32_A_MASK; }

// Blends the stored premultiplied bytes and truncates: 0 and 255 at 0.5 give 127.
Color32 mix(Color32 first, Color32 second, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  auto one = [t](std::uint8_t x, std::uint8_t y) {
    const float v = x * (1.0f - t) + y * t;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return Color32{one(first.r, second.r), one(first.g, second.g), one(first.b, second.b), one(first.a, second.a)};
}

void prepare_texture_pixels(std::span<std::uint8_t> rgba) {
  const auto& table = linear_premultiply_table();
  // An incomplete pixel at the end is left alone.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t a = rgba[i + 3];
    // Fully transparent pixels keep their colour bytes, which the division would turn to 0.
    if (a == 255 || a == 0) continue;
    const auto& row = table[a];
    for (int k = 0; k < 3; ++k) rgba[i + k] = unpremultiply(row[rgba[i + k]], a);
  }
}

}  // namespace ozo::ui
