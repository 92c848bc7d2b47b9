#include "core/image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <stb_image.h>
#include <stb_image_write.h>

namespace ozo {

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  if (bytes.empty()) return fail("empty picture");
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("picture file too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
    const char* why = stbi_failure_reason();
    return fail(why ? why : "unknown picture format");
  }
  if (w <= 0 || h <= 0 || w > limits.max_side || h > limits.max_side ||
      static_cast<std::int64_t>(w) * h > limits.max_pixels) {
    return fail("picture too large: " + std::to_string(w) + "x" + std::to_string(h));
  }
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return fail(why ? why : "decode failed");
  }
  RgbaImage img{w, h, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(pixels);
  return img;
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("encode png: bad image size");
  }
  std::vector<std::uint8_t> out;
  auto sink = [](void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
    const auto* p = static_cast<const std::uint8_t*>(data);
    v->insert(v->end(), p, p + size);
  };
  if (!stbi_write_png_to_func(sink, &out, image.width, image.height, 4, image.pixels.data(), image.width * 4)) {
    return fail("encode png failed");
  }
  return out;
}

namespace {

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Straight channel of a premultiplied one: c x 255 / a, rounded, at most 255.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
}

}  // namespace

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

float linear_to_srgb(float c) {
  if (c <= 0.0f) return 0.0f;
  if (c >= 1.0f) return 1.0f;
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

const PremultiplyTable& linear_premultiply_table() {
  static const auto table = [] {
    auto t = std::make_unique<PremultiplyTable>();
    std::array<float, 256> lin{};
    for (int c = 0; c < 256; ++c) lin[c] = srgb_to_linear(c / 255.0f);
    for (int a = 0; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) {
        (*t)[a][c] = a == 255 ? std::uint8_t(c) : to_byte(linear_to_srgb(lin[c] * a / 255.0f) * 255.0f);
      }
    }
    return t;
  }();
  return *table;
}

void prepare_texture_pixels(std::span<std::uint8_t> rgba) {
  const auto& table = linear_premultiply_table();
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t a = rgba[i + 3];
    if (a == 255 || a == 0) continue;
    const auto& row = table[a];
    for (int k = 0; k < 3; ++k) rgba[i + k] = unpremultiply(row[rgba[i + k]], a);
  }
}

}  // namespace ozo
