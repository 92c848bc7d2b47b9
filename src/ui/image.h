// Decoding pictures (PNG, JPEG and the other formats stb_image reads) into
// 8-bit RGBA, with the size checked before any pixel is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace ozo::ui {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // unmultiplied RGBA, rows top to bottom
};

struct ImageLimits {
  int max_side = 8192;
  std::int64_t max_pixels = 40'000'000;
};

// A picture without alpha becomes opaque. Fails with the decoder's text, or
// "picture too large: WxH" beyond the limits.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, ImageLimits limits = {});

// PNG bytes of an RGBA image (for tests and screenshots).
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace ozo::ui
