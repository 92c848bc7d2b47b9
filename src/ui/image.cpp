/*
 * Turns encoded pictures into RGBA bytes and RGBA bytes into PNG, both entirely in memory through
 * stb. Decoding goes from cheap refusals to the picture's header and only then to its pixels; a
 * failure at any step returns as text in the Result.
 */
#include "ui/image.h"

#include <climits>
#include <cstdlib>
#include <string>

#include <stb_image.h>
#include <stb_image_write.h>

namespace ozo::ui {

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  if (bytes.empty()) return fail("empty picture");
  // stb takes the length as an int, so a longer span would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("picture file too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &channels)) {
    const char* why = stbi_failure_reason();
    return fail(why ? why : "unknown picture format");
  }
  // Both limits count: at the defaults 8192x8192 passes the side check, but its 67,108,864 pixels
  // exceed 40,000,000. The product is taken in 64 bits so it cannot overflow an int.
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
  // stb hands over the PNG piece by piece, so each call appends. The lambda captures nothing, as
  // it must convert to a plain function pointer; the vector travels through `ctx`.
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

}  // namespace ozo::ui
