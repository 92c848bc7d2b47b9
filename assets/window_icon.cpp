// Draws the launcher's window icon (64×64 RGBA) and writes it as a PNG to the
// path given as the only argument. Run at build time; the file is embedded
// into the program. A green block-frog face on a dark rounded square.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <stb_image_write.h>

namespace {

constexpr int kSize = 64;

struct Canvas {
  std::vector<std::uint8_t> px = std::vector<std::uint8_t>(kSize * kSize * 4, 0);
  void set(int x, int y, std::uint32_t rgb) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    std::uint8_t* p = &px[(y * kSize + x) * 4];
    p[0] = std::uint8_t(rgb >> 16);
    p[1] = std::uint8_t(rgb >> 8);
    p[2] = std::uint8_t(rgb);
    p[3] = 255;
  }
  void rect(int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, rgb);
  }
};

bool inside_rounded(int x, int y, int x0, int y0, int x1, int y1, int r) {
  if (x < x0 || y < y0 || x >= x1 || y >= y1) return false;
  const int cx = x < x0 + r ? x0 + r : (x >= x1 - r ? x1 - r - 1 : x);
  const int cy = y < y0 + r ? y0 + r : (y >= y1 - r ? y1 - r - 1 : y);
  return std::hypot(double(x - cx), double(y - cy)) <= r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
    return 2;
  }
  Canvas c;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (inside_rounded(x, y, 0, 0, kSize, kSize, 12)) c.set(x, y, 0x0E1712);
  // Head, in 4-pixel blocks.
  c.rect(12, 20, 52, 48, 0x83B65C);
  c.rect(8, 28, 56, 44, 0x83B65C);
  c.rect(16, 48, 48, 52, 0x6A9A48);
  // Eyes on top of the head.
  c.rect(12, 12, 28, 24, 0x83B65C);
  c.rect(36, 12, 52, 24, 0x83B65C);
  c.rect(16, 16, 24, 24, 0xF2F2E6);
  c.rect(40, 16, 48, 24, 0xF2F2E6);
  c.rect(20, 16, 24, 20, 0x0A0A0A);
  c.rect(44, 16, 48, 20, 0x0A0A0A);
  // Mouth.
  c.rect(16, 36, 48, 40, 0x2F4A22);
  if (!stbi_write_png(argv[1], kSize, kSize, 4, c.px.data(), kSize * 4)) {
    std::fprintf(stderr, "window icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
