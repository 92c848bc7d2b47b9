// Colours of the theme.
//
// The look is designed in premultiplied sRGB bytes blended as
// result = source + destination x (1 - source alpha). Dear ImGui and its
// OpenGL backend blend straight alpha (source x alpha + destination x
// (1 - alpha)), so every colour reaches ImGui through `to_imgui`, which
// divides the colour channels by alpha. For every colour whose channels do not
// exceed its alpha this gives the same pixels as premultiplied blending (up to
// rounding). A colour brighter than its alpha ("adds light") cannot be shown
// by straight blending; it is clamped to white at that alpha, a faint veil of
// light instead of a saturated white.
#pragma once

#include <cstdint>
#include <span>

#include <imgui.h>

#include "core/image.h"

namespace ozo::ui {

// Four premultiplied sRGB bytes, as the look is specified.
struct Color32 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;

  static constexpr Color32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return Color32{r, g, b, a};
  }
  static constexpr Color32 opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color32{r, g, b, 255}; }
  // 0xRRGGBB, opaque.
  static constexpr Color32 hex(std::uint32_t rgb) {
    return Color32{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255};
  }
  // An sRGB colour with a separate alpha, premultiplied in linear light.
  static Color32 unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
  // Opaque black or white with the given alpha.
  static constexpr Color32 black_alpha(std::uint8_t a) { return Color32{0, 0, 0, a}; }

  friend constexpr bool operator==(Color32, Color32) = default;
};

inline constexpr Color32 TRANSPARENT{0, 0, 0, 0};

// The one way a theme colour reaches ImGui (see the header comment).
ImU32 to_imgui(Color32 c);
ImVec4 to_imgui_vec4(Color32 c);

// The straight-alpha colour of `c` with alpha 0: the far end of a fade that
// starts at `c`, so that interpolation between the two fades linearly as a
// premultiplied gradient would.
ImU32 to_imgui_faded(Color32 c);

// Mixes the stored bytes: first x (1 - t) + second x t per byte, t clamped to
// 0..1, each result clamped to 0..255 and truncated.
Color32 mix(Color32 first, Color32 second, float t);

// The sRGB helpers (srgb_to_linear, linear_to_srgb, prepare_texture_pixels)
// live in core/image.h so that workers can prepare pictures too.

}  // namespace ozo::ui
