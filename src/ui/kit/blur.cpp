/*
 * Blurs by filtering the rows and then the columns, once per pass. Both directions share one
 * routine that sees the image as strided lines and slides a running sum along each, so the work
 * per pixel does not grow with the radius.
 */
#include "ui/kit/blur.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ozo::ui {

namespace {

// One box filter along lines of `count` pixels `stride` pixels apart; `lines`
// such lines start `line_step` pixels apart. Reads from a copy, writes to
// `pixels`.
void box_pass(std::span<std::uint8_t> pixels, int lines, int line_step, int count, int stride, int radius) {
  const std::vector<std::uint8_t> src(pixels.begin(), pixels.end());
  const std::uint32_t window = 2u * static_cast<std::uint32_t>(radius) + 1u;
  auto at = [&](int line, int k) -> const std::uint8_t* {
    const int i = std::clamp(k, 0, count - 1);
    return &src[(static_cast<std::size_t>(line) * line_step + static_cast<std::size_t>(i) * stride) * 4];
  };
  for (int line = 0; line < lines; ++line) {
    std::array<std::uint32_t, 4> sum{};
    // Fills the window for pixel 0. With radius 2, k runs from -2 to 2 and clamps to 0, 0, 0, 1,
    // 2, so the edge pixel counts three times.
    for (int k = -radius; k <= radius; ++k) {
      const std::uint8_t* p = at(line, k);
      for (int c = 0; c < 4; ++c) sum[c] += p[c];
    }
    for (int i = 0; i < count; ++i) {
      std::uint8_t* out = &pixels[(static_cast<std::size_t>(line) * line_step + static_cast<std::size_t>(i) * stride) * 4];
      for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(sum[c] / window);
      const std::uint8_t* in = at(line, i + radius + 1);
      const std::uint8_t* outgoing = at(line, i - radius);
      // Moves the window one pixel on: at i = 5 with radius 2 it covers 3..7, gains 8 and drops 3.
      // Adding first keeps the unsigned sum from wrapping.
      for (int c = 0; c < 4; ++c) sum[c] = sum[c] + in[c] - outgoing[c];
    }
  }
}

}  // namespace

void box_blur_image(std::span<std::uint8_t> pixels, int width, int height, int radius, unsigned passes) {
  if (width <= 0 || height <= 0 || radius <= 0) return;
  if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return;
  for (unsigned p = 0; p < passes; ++p) {
    box_pass(pixels, height, width, width, 1, radius);   // rows
    // A column's pixels lie `width` apart and neighbouring columns start 1 apart.
    box_pass(pixels, width, 1, height, width, radius);   // columns
  }
}

}  // namespace ozo::ui
