// Pictures as pixels, below the GUI so that workers can decode: PNG (libpng)
// and JPEG (libjpeg-turbo) into 8-bit RGBA, the size read from the header
// and checked before any pixel buffer exists, PNG encoding, and the sRGB
// premultiplication the screens' textures are prepared with.
#pragma once

#include <array>
#include <cstddef>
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

// Whatever the limits say, one decode never makes more than this many bytes
// of pixels (16 Mi RGBA pixels).
inline constexpr std::size_t kPictureBudgetBytes = 64u * 1024 * 1024;
// Memory the JPEG decoder may take besides the pixels (a progressive
// picture keeps all of its coefficients until the last scan).
inline constexpr long kJpegWorkBudgetBytes = 64l * 1024 * 1024;
// Progressive JPEG scans read before the picture is given up.
inline constexpr int kJpegMaxScans = 500;

struct ImageLimits {
  int max_side = 8192;
  std::int64_t max_pixels = static_cast<std::int64_t>(kPictureBudgetBytes / 4);
};

// PNG or JPEG, recognised by signature. A picture without alpha becomes
// opaque, 16-bit samples become 8-bit. Fails with "picture too large: WxH"
// beyond the limits or the budget, "not a PNG or JPEG picture", or the
// decoder's own text after "png: " or "jpeg: ".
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

// A picture's texels made ready off the UI thread, so that the frame that
// registers it only copies them: level 0 and the chain of halved levels down
// to 1 x 1 that minification samples from (2 x 2 means, as the GL's own
// mipmap generation gives, but without its cost on the UI thread).
struct TextureLevels {
  int width = 0;   // the picture's own size, which screens lay out by
  int height = 0;
  std::vector<RgbaImage> levels;
  std::size_t bytes() const;
};

// The next smaller level: max(1, side / 2) each way.
RgbaImage half_level(const RgbaImage& level);

// Where every texel repeats the one at the top-left of its k x k block (art
// enlarged by a whole factor), the largest such k of 8, 4 and 2; else 1.
int uniform_block_size(const RgbaImage& image);

// Levels of `picture`. With `blocks_allowed` (nearest sampling), art made of
// uniform blocks keeps one texel per block: nearest sampling gives the same
// picture at every drawn size, from a texture up to 64 times smaller.
TextureLevels make_texture_levels(RgbaImage picture, bool mipmapped, bool blocks_allowed);

}  // namespace ozo
