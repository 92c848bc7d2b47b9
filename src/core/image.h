// Pictures as pixels, below the GUI so that workers can decode: decoding
// (PNG, JPEG and the other formats stb_image reads) into 8-bit RGBA with the
// size checked before any pixel is decoded, PNG encoding, and the sRGB
// premultiplication the screens' textures are prepared with.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace ozo {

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

// sRGB transfer function (IEC 61966-2-1) and its inverse on 0..1.
float srgb_to_linear(float c);
float linear_to_srgb(float c);

// table[a][c]: sRGB channel c premultiplied by alpha a in linear light.
using PremultiplyTable = std::array<std::array<std::uint8_t, 256>, 256>;
const PremultiplyTable& linear_premultiply_table();

// Turns decoded unmultiplied RGBA pixels into the straight-alpha texels that
// the GUI blends to the same result as the premultiplied picture would give.
// Fully transparent texels keep their colour so that linear filtering does
// not darken edges.
void prepare_texture_pixels(std::span<std::uint8_t> rgba);

}  // namespace ozo
