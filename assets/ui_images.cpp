// Draws the launcher's built-in pictures and writes them as PNG files into
// the folder given as the only argument. Run at build time; the files are
// embedded into the program. Everything here is our own drawing: blocky
// night-swamp scenes with the frog mascot, the Play button face, three
// community icons, a default player skin and the application logo.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <stb_image_write.h>

namespace {

// Each picture is built by a function that returns a Canvas, a row-by-row grid of straight-alpha
// colours, and main hands each one to write_png. Block scenes are painted on a small canvas, back
// to front, and enlarged at the end by upscale, so one canvas cell becomes an 8 x 8 block. Icons
// and the logo are drawn at their final size with shape and cut, which smooth their edges, and the
// smoke is computed pixel by pixel from noise. Scenes with scattered detail take it from a Random
// with a fixed seed, so adding or moving a draw from it changes everything drawn later in that
// scene.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The hex value is 0xRRGGBB, and the narrowing casts keep the low eight bits of each shift:
// 0x63B43A gives r = 0x63. Alpha is a separate argument, not part of the hex value.
constexpr Rgba rgb(std::uint32_t hex, std::uint8_t a = 255) {
  return Rgba{std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), a};
}

Rgba lerp(Rgba x, Rgba y, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  // b - a is computed as int, so a falling channel works too: 255 to 0 at t = 0.25 gives 191.25,
  // rounded to 191.
  auto m = [t](std::uint8_t a, std::uint8_t b) { return std::uint8_t(std::lround(a + (b - a) * t)); };
  return Rgba{m(x.r, y.r), m(x.g, y.g), m(x.b, y.b), m(x.a, y.a)};
}

// Deterministic pseudo-random numbers, so every build draws the same bytes.
struct Random {
  // The seed must not be zero: shifts and xors of zero give zero, so next() would return 0 for
  // ever.
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Both ends are included: range(3, 9) takes the remainder by 7 and gives 3 to 9. hi must not be
  // below lo, as hi = lo - 1 would divide by zero.
  int range(int lo, int hi) { return lo + int(next() % std::uint32_t(hi - lo + 1)); }
  // Gives 0 up to 0.9999 in steps of 1/10000, so 1 is not reached.
  float unit() { return float(next() % 10000u) / 10000.0f; }
};

struct Canvas {
  // w and h must stay declared before px: members are initialised in declaration order, and the
  // size of px is computed from them.
  int w, h;
  std::vector<Rgba> px;
  Canvas(int width, int height, Rgba fill = {0, 0, 0, 0}) : w(width), h(height), px(std::size_t(w) * h, fill) {}

  bool in(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  // There is no bounds check here; callers test in() first or loop inside the canvas.
  Rgba& at(int x, int y) { return px[std::size_t(y) * w + x]; }

  // Source-over blend of a straight-alpha colour with coverage.
  void blend(int x, int y, Rgba c, float coverage = 1.0f) {
    if (!in(x, y)) return;
    const float a = c.a / 255.0f * std::clamp(coverage, 0.0f, 1.0f);
    // Past this test a is above zero, so oa is too and the division below is defined. A fully
    // transparent colour leaves the pixel as it was.
    if (a <= 0) return;
    Rgba& d = at(x, y);
    const float da = d.a / 255.0f;
    // The result's alpha is the new layer plus whatever of the old one shows through. Dividing the
    // weighted colours by it returns them to straight alpha: an opaque colour at coverage 0.5 over
    // an empty pixel keeps its full colour and gets alpha 128, so soft edges do not darken.
    const float oa = a + da * (1 - a);
    auto ch = [&](std::uint8_t s, std::uint8_t t) {
      return oa <= 0 ? std::uint8_t(0) : std::uint8_t(std::lround((s * a + t * da * (1 - a)) / oa));
    };
    d = Rgba{ch(c.r, d.r), ch(c.g, d.g), ch(c.b, d.b), std::uint8_t(std::lround(oa * 255))};
  }
  // Replaces the pixel, alpha included, where blend would mix with what is there. Points off the
  // canvas are ignored, which lets callers draw past the edges.
  void set(int x, int y, Rgba c) {
    if (in(x, y)) at(x, y) = c;
  }
  // x1 and y1 are exclusive, so rect(0, 0, 3, 91) covers columns 0 to 2, and an empty or reversed
  // range draws nothing. Pixels go through blend, so a translucent colour painted twice over the
  // same place gets denser.
  void rect(int x0, int y0, int x1, int y1, Rgba c) {
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) blend(x, y, c);
  }
  void ellipse(float cx, float cy, float rx, float ry, Rgba c) {
    // int() drops the fraction, so the box is widened by one pixel on each side to miss none. A
    // pixel is filled whole when its centre lies inside, which keeps the hard edges the block
    // scenes need; rx and ry must not be zero.
    for (int y = int(cy - ry) - 1; y <= int(cy + ry) + 1; ++y)
      for (int x = int(cx - rx) - 1; x <= int(cx + rx) + 1; ++x) {
        const float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry;
        if (dx * dx + dy * dy <= 1.0f) blend(x, y, c);
      }
  }
  // Smooth edges: `inside` is sampled 4 x 4 times per pixel.
  void shape(const std::function<bool(float, float)>& inside, Rgba c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int hits = 0;
        // The samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel on each axis. Eight hits
        // of sixteen give coverage 0.5.
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4);
        if (hits) blend(x, y, c, hits / 16.0f);
      }
  }
  // Clears alpha where `inside` holds (a cut-out), with smooth edges.
  void cut(const std::function<bool(float, float)>& inside) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4);
        Rgba& d = at(x, y);
        // Only alpha shrinks, in proportion to the hits: 4 of 16 turn 255 into 191. The colour
        // stays, so a hole in a white icon is transparent white.
        d.a = std::uint8_t(std::lround(d.a * (1.0f - hits / 16.0f)));
      }
  }
  // This canvas in blocks of `block` pixels, cut to width x height.
  Canvas upscale(int block, int width, int height) const {
    Canvas out(width, height);
    // Nearest-cell copy, without smoothing. The last cells may be cut: at block 8 and width 1867,
    // column 233 supplies only the last 3 pixels. If the requested size goes beyond the blocks,
    // std::min repeats the edge cell instead of reading out of range.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.at(x, y) = px[std::size_t(std::min(h - 1, y / block)) * w + std::min(w - 1, x / block)];
    return out;
  }
};

bool inside_rounded_rect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  // Clamping finds the nearest point of the inner rectangle, inset by r; along straight sides the
  // distance to it is at most r, so only corners get rounded. With 8..248 and r = 48, the point
  // (8, 8) clamps to (56, 56), and 4608 > 2304 puts it outside. r must not exceed half of either
  // side, or std::clamp gets reversed bounds.
  const float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool inside_polygon(float x, float y, const std::vector<std::array<float, 2>>& p) {
  bool in = false;
  // Even-odd test: the answer flips at each edge crossed to the right of the point. j trails i and
  // starts at the last point, which closes the outline. An empty list never enters the loop and
  // gives false.
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    // The two comparisons differ only when the edge spans y. Horizontal edges therefore drop out
    // before the division by their height, and a corner shared by two edges is not counted twice.
    if ((p[i][1] > y) != (p[j][1] > y) &&
        x < (p[j][0] - p[i][0]) * (y - p[i][1]) / (p[j][1] - p[i][1]) + p[i][0])
      in = !in;
  }
  return in;
}

// 5 x 7 pixel letters for the wordmark and the Play label.
const std::vector<std::pair<std::string, std::array<const char*, 7>>>& pixel_font() {
  // Names are strings rather than chars because the Cyrillic letters take several bytes in UTF-8.
  // Letters that look alike in both alphabets have separate entries, so a word must use the names
  // of its own alphabet.
  static const std::vector<std::pair<std::string, std::array<const char*, 7>>> glyphs = {
      {"O", {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {"Z", {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
      {"L", {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {"A", {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {"U", {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {"N", {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
      {"C", {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
      {"H", {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {"E", {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {"R", {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {"И", {"#...#", "#...#", "#..##", "#.#.#", "##..#", "#...#", "#...#"}},
      {"Г", {"#####", "#....", "#....", "#....", "#....", "#....", "#...."}},
      {"Р", {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
      {"А", {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {"Т", {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {"Ь", {"#....", "#....", "#....", "####.", "#...#", "#...#", "####."}},
  };
  return glyphs;
}

// Draws `letters` (one glyph name per entry) with each font pixel `scale` wide.
void pixel_text(Canvas& c, int x, int y, const std::vector<std::string>& letters, int scale, Rgba colour,
                Rgba shadow = {0, 0, 0, 0}) {
  for (const std::string& letter : letters) {
    // A space, like a name missing from the font, draws nothing but still moves x on by one
    // letter.
    if (letter != " ") {
      for (const auto& [name, rows] : pixel_font()) {
        if (name != letter) continue;
        for (int ry = 0; ry < 7; ++ry)
          for (int rx = 0; rx < 5; ++rx)
            if (rows[ry][rx] == '#') {
              // The shadow falls right and down by half a font pixel, rounded down: 2 at scale 5.
              // It can only touch this font pixel and ones drawn later, so painting it just before
              // each face never covers a finished one.
              if (shadow.a) c.rect(x + rx * scale + scale / 2, y + ry * scale + scale / 2, x + (rx + 1) * scale + scale / 2,
                                   y + (ry + 1) * scale + scale / 2, shadow);
              c.rect(x + rx * scale, y + ry * scale, x + (rx + 1) * scale, y + (ry + 1) * scale, colour);
            }
      }
    }
    // Five columns of glyph and one of gap.
    x += 6 * scale;
  }
}

// The last letter's gap is taken off: 6 letters at scale 5 are 180 - 5 = 175 wide.
int pixel_text_width(std::size_t letters, int scale) { return int(letters) * 6 * scale - scale; }

// A lightning bolt in block units with its top-left at (x, y).
void bolt(Canvas& c, int x, int y, int s, Rgba colour) {
  const std::array<const char*, 9> rows = {"...###", "..###.", ".###..", "######", "..###.", ".###..", ".##...",
                                           "##....", "#....."};
  for (int ry = 0; ry < int(rows.size()); ++ry)
    for (int rx = 0; rx < 6; ++rx)
      if (rows[ry][rx] == '#') c.rect(x + rx * s, y + ry * s, x + (rx + 1) * s, y + (ry + 1) * s, colour);
}

// The block frog, seated, `s` blocks per frog pixel, bottom centre at (cx, base).
void frog(Canvas& c, int cx, int base, int s) {
  const Rgba dark = rgb(0x3F7F24), body = rgb(0x63B43A), light = rgb(0x8FD65A), belly = rgb(0xC4EC8E);
  const Rgba eye = rgb(0xF4F7EE), pupil = rgb(0x0C100C), mouth = rgb(0x24461A);
  // Frog coordinates count upwards from base, so y1 becomes the top edge. With cx = 182, base = 91
  // and s = 2, r(-7, 12, -2, 17) covers x 168..178 and y 57..67. The parts below overlap, and
  // their order decides which is seen.
  auto r = [&](int x0, int y0, int x1, int y1, Rgba col) {
    c.rect(cx + x0 * s, base - y1 * s, cx + x1 * s, base - y0 * s, col);
  };
  r(-9, 0, 9, 2, dark);     // feet
  r(-8, 1, 8, 9, body);     // body
  r(-5, 1, 5, 6, belly);    // belly
  r(-7, 8, 7, 13, body);    // head
  r(-7, 12, 7, 13, light);  // top light
  r(-7, 12, -2, 17, body);  // eye bumps
  r(2, 12, 7, 17, body);
  r(-6, 13, -3, 16, eye);
  r(3, 13, 6, 16, eye);
  r(-5, 13, -3, 15, pupil);
  r(3, 13, 5, 15, pupil);
  r(-5, 9, 5, 10, mouth);  // smile
  r(-10, 1, -7, 6, dark);  // legs
  r(7, 1, 10, 6, dark);
}

void lily_pad(Canvas& c, float cx, float cy, float rx, Rgba colour) {
  c.ellipse(cx, cy, rx, rx * 0.35f, colour);
  // The notch is painted in a dark water tone, not erased, so it stays opaque even on a
  // transparent canvas.
  c.ellipse(cx + rx * 0.25f, cy - rx * 0.05f, rx * 0.35f, rx * 0.08f, rgb(0x0E1E22));  // notch
}

// The night swamp in blocks: sky, stars, moon, vines, trees, water, pads.
Canvas swamp_blocks(int bw, int bh, std::uint32_t seed, bool frog_right) {
  Canvas c(bw, bh);
  Random rnd{seed};
  // Row where the water starts: 67 for a height of 106. Stars and trees stay above it, pads and
  // ripples below.
  const int water = bh * 64 / 100;
  for (int y = 0; y < bh; ++y) {
    const Rgba row = y < water ? lerp(rgb(0x070C12), rgb(0x12262A), float(y) / water)
                               : lerp(rgb(0x0C1A1E), rgb(0x050A0C), float(y - water) / (bh - water));
    for (int x = 0; x < bw; ++x) c.set(x, y, row);
  }
  for (int i = 0; i < bw * bh / 90; ++i) {
    const int x = rnd.range(0, bw - 1), y = rnd.range(0, water * 2 / 3);
    c.set(x, y, lerp(rgb(0x9FB7A8), rgb(0xFFFFFF), rnd.unit()));
  }
  c.ellipse(bw * 0.18f, bh * 0.18f, bh * 0.08f, bh * 0.08f, rgb(0xDDE8C8));
  // Tree line on the far shore.
  for (int x = 0; x < bw; ++x) {
    // Each sine is mapped to 0..1, so the two waves add 0 to 10 rows to a minimum height of 4.
    // With water at 67 the tree tops lie between rows 53 and 63.
    const int top = water - 4 - int(6 * (0.5f + 0.5f * std::sin(x * 0.21f)) + 4 * (0.5f + 0.5f * std::sin(x * 0.057f + 1)));
    c.rect(x, top, x + 1, water, rgb(0x0A1612));
  }
  // Vines hanging from the top.
  for (int i = 0; i < bw / 9; ++i) {
    const int x = rnd.range(0, bw - 1), len = rnd.range(bh / 8, bh / 2);
    c.rect(x, 0, x + 1, len, rgb(0x1C4220));
    // Leaves sit right of the vine on odd rows and left on even ones, with a freshly drawn gap of
    // 3 to 6 rows. Those beside the canvas edge are dropped by set.
    for (int y = 3; y < len; y += rnd.range(3, 6)) c.set(x + (y % 2 ? 1 : -1), y, rgb(0x2E6A2C));
  }
  // Ripples and lily pads.
  for (int i = 0; i < bw / 6; ++i) {
    const int x = rnd.range(0, bw - 1), y = rnd.range(water + 2, bh - 2);
    c.rect(x, y, x + rnd.range(2, 6), y + 1, rgb(0x1B3236));
  }
  for (int i = 0; i < 9; ++i) {
    // With the frog shown, small pads keep to the left part: for a width of 234 their centres end
    // at 140 and their radius at 8, while the frog's pad begins near 161.
    const float x = frog_right ? rnd.range(2, bw * 6 / 10) : rnd.range(2, bw - 3);
    lily_pad(c, x, float(rnd.range(water + 4, bh - 4)), float(rnd.range(bh / 22, bh / 12)), rgb(0x2F6B2A));
  }
  if (frog_right) {
    lily_pad(c, bw * 0.78f, bh * 0.86f, bh * 0.2f, rgb(0x3E8A33));
    // The feet rest on the centre line of the pad drawn just before. A height of 106 gives 2
    // blocks per frog pixel, and std::max keeps small scenes from getting 0.
    frog(c, int(bw * 0.78f), int(bh * 0.86f), std::max(1, bh / 40));
  }
  return c;
}

void glow(Canvas& c, float cx, float cy, float radius, Rgba colour) {
  for (int y = int(cy - radius); y <= int(cy + radius); ++y)
    for (int x = int(cx - radius); x <= int(cx + radius); ++x) {
      // The distance is a share of the radius, and the strength falls with its square: halfway out
      // a quarter remains, which blend multiplies by the colour's own alpha.
      const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy) / radius;
      if (d < 1.0f) c.blend(x, y, colour, (1.0f - d) * (1.0f - d));
    }
}

bool write_png(const std::string& dir, const char* name, const Canvas& c, int channels) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t(c.w) * c.h * channels);
  for (const Rgba& p : c.px) {
    bytes.push_back(p.r);
    bytes.push_back(p.g);
    bytes.push_back(p.b);
    // With 3 channels alpha is dropped, not blended in, so such canvases must already be opaque;
    // main uses 3 only for scenes filled with a solid ground first.
    if (channels == 4) bytes.push_back(p.a);
  }
  const std::string path = dir + "/" + name + ".png";
  // The rows are packed without padding, so the stride is w * channels. The folder is not created
  // here; a failure is reported and returned so main can go on with the other pictures.
  if (!stbi_write_png(path.c_str(), c.w, c.h, channels, bytes.data(), c.w * channels)) {
    std::fprintf(stderr, "ozo-ui-images: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

Canvas hero_swamp() { return swamp_blocks(234, 106, 0x5eed1u, true).upscale(8, 1867, 842); }

Canvas hero_banner() {
  // Same size, seed and frog as hero_swamp, so both pictures share one background; change them
  // together. The lettering ends at column 132, left of the frog's pad.
  Canvas c = swamp_blocks(234, 106, 0x5eed1u, true);
  bolt(c, 14, 30, 3, rgb(0xB5E24A));
  pixel_text(c, 38, 26, {"O", "Z", "O"}, 4, rgb(0xEEF0EF), rgb(0x050A0C, 200));
  pixel_text(c, 38, 58, {"L", "A", "U", "N", "C", "H", "E", "R"}, 2, rgb(0x83B65C), rgb(0x050A0C, 200));
  return c.upscale(8, 1867, 842);
}

Canvas frog_mascot() {
  Canvas c(192, 128);
  // The glow goes first, straight onto transparent cells, so it fades out to nothing around the
  // pads and the frog.
  glow(c, 96, 78, 70, rgb(0x83B65C, 150));
  lily_pad(c, 96, 112, 52, rgb(0x2F6B2A));
  lily_pad(c, 40, 118, 18, rgb(0x3E8A33));
  lily_pad(c, 156, 116, 22, rgb(0x3E8A33));
  frog(c, 96, 112, 4);
  return c.upscale(8, 1536, 1024);
}

Canvas frog_avatar() {
  Canvas c(192, 128);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 192; ++x) c.set(x, y, lerp(rgb(0x0F3A40), rgb(0x0A2226), y / 127.0f));
  Random rnd{0xa7a7u};
  for (int i = 0; i < 40; ++i) {
    const int x = rnd.range(0, 191), y = rnd.range(0, 127);
    c.rect(x, y, x + rnd.range(3, 9), y + 1, rgb(0x1A5058));
  }
  glow(c, 96, 70, 64, rgb(0x83B65C, 170));
  for (int i = 0; i < 6; ++i) lily_pad(c, float(rnd.range(10, 182)), float(rnd.range(90, 124)), float(rnd.range(8, 16)), rgb(0x2F6B2A));
  lily_pad(c, 96, 110, 40, rgb(0x3E8A33));
  frog(c, 96, 110, 4);
  // Vignette.
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 192; ++x) {
      // d is 0 at the centre, 1 at the middle of a side and about 1.41 in a corner. Nothing
      // darkens below 0.7; a side gets 0.36 and a corner is capped at 0.85. This must come last to
      // shade the frog and pads as well.
      const float d = std::hypot((x - 96) / 96.0f, (y - 64) / 64.0f);
      c.blend(x, y, rgb(0x000000), std::clamp((d - 0.7f) * 1.2f, 0.0f, 0.85f));
    }
  return c.upscale(8, 1536, 1024);
}

Canvas frog_corner() {
  Canvas c(213, 116);
  for (int y = 0; y < 116; ++y)
    for (int x = 0; x < 213; ++x) c.set(x, y, lerp(rgb(0x0A1618), rgb(0x050B0C), y / 115.0f));
  Random rnd{0xc0121u};
  for (int i = 0; i < 50; ++i) {
    const int x = rnd.range(0, 212), y = rnd.range(0, 115);
    c.rect(x, y, x + rnd.range(2, 7), y + 1, rgb(0x132A2E));
  }
  for (int i = 0; i < 8; ++i)
    lily_pad(c, float(rnd.range(6, 90)), float(rnd.range(20, 110)), float(rnd.range(7, 16)), rgb(0x2F6B2A));
  lily_pad(c, 165, 100, 30, rgb(0x3E8A33));
  frog(c, 165, 100, 3);
  // 213 x 116 blocks make 1704 x 928 pixels, so the last column and row are trimmed to fit.
  return c.upscale(8, 1698, 926);
}

Canvas btn_play() {
  Canvas c(272, 91);
  Random rnd{0x91a7u};
  for (int y = 0; y < 91; ++y)
    for (int x = 0; x < 272; ++x) {
      const Rgba base = lerp(rgb(0x6FB83E), rgb(0x3F8A26), y / 90.0f);
      // Each cell moves up to a quarter of the way to a darker green, which gives the face its
      // grain.
      c.set(x, y, lerp(base, rgb(0x2F6B1E), rnd.unit() * 0.25f));
    }
  c.rect(0, 0, 272, 3, rgb(0x9DDB62));
  c.rect(0, 88, 272, 91, rgb(0x24521A));
  // The side borders come after the top highlight and so own the corners.
  c.rect(0, 0, 3, 91, rgb(0x24521A));
  c.rect(269, 0, 272, 91, rgb(0x24521A));
  const std::vector<std::string> word{"И", "Г", "Р", "А", "Т", "Ь"};
  const int scale = 5;
  // 60 blocks on the right are kept for the bolt, and the word is centred in the rest: (272 - 60 -
  // 175) / 2 = 18, so it ends at 193, before the bolt at 216.
  const int x = (272 - 60 - pixel_text_width(word.size(), scale)) / 2;
  pixel_text(c, x, (91 - 7 * scale) / 2, word, scale, rgb(0xFFFFFF), rgb(0x1E4A14));
  bolt(c, 272 - 56, 14, 7, rgb(0xD8F04A));
  return c.upscale(8, 2172, 724);
}

Canvas icon_discord() {
  Canvas c(128, 128, rgb(0xFFFFFF, 0));  // white under the transparent part: no dark fringe when filtered
  const Rgba white = rgb(0xFFFFFF);
  // The three rectangles are tested as one shape, so their overlaps are painted once and no seams
  // show at the joins.
  c.shape([](float x, float y) {
    return inside_rounded_rect(x, y, 14, 30, 114, 100, 30) || inside_rounded_rect(x, y, 22, 22, 50, 50, 12) ||
           inside_rounded_rect(x, y, 78, 22, 106, 50, 12);
  }, white);
  c.cut([](float x, float y) {
    const auto eye = [&](float cx) { return std::pow((x - cx) / 10, 2) + std::pow((y - 64) / 12, 2) <= 1; };
    return eye(46) || eye(82);
  });
  return c;
}

Canvas icon_vk() {
  Canvas c(128, 128, rgb(0xFFFFFF, 0));  // white under the transparent part: no dark fringe when filtered
  c.shape([](float x, float y) { return inside_rounded_rect(x, y, 6, 6, 122, 122, 30); }, rgb(0xFFFFFF));
  c.cut([](float x, float y) {
    const std::vector<std::array<float, 2>> v{{22, 40}, {34, 40}, {45, 76}, {56, 40}, {68, 40}, {51, 90}, {39, 90}};
    const bool k_stem = x >= 72 && x <= 83 && y >= 40 && y <= 90;
    const std::vector<std::array<float, 2>> k_up{{81, 63}, {97, 40}, {110, 40}, {88, 70}};
    const std::vector<std::array<float, 2>> k_down{{86, 61}, {110, 90}, {97, 90}, {80, 70}};
    // The pieces are joined with ||, so where they overlap the cut stays cut; a single even-odd
    // outline could flip back there.
    return inside_polygon(x, y, v) || k_stem || inside_polygon(x, y, k_up) || inside_polygon(x, y, k_down);
  });
  return c;
}

Canvas icon_telegram() {
  Canvas c(128, 128, rgb(0xFFFFFF, 0));  // white under the transparent part: no dark fringe when filtered
  c.shape([](float x, float y) { return std::hypot(x - 64, y - 64) <= 58; }, rgb(0xFFFFFF));
  c.cut([](float x, float y) {
    const std::vector<std::array<float, 2>> plane{{28, 62}, {96, 36}, {84, 94}, {62, 80}, {52, 92}, {50, 74}};
    const std::vector<std::array<float, 2>> fold{{50, 74}, {86, 46}, {56, 78}};
    // The fold is left out of the cut, so it remains white as a crease across the plane.
    return inside_polygon(x, y, plane) && !inside_polygon(x, y, fold);
  });
  return c;
}

Canvas default_skin() {
  Canvas c(64, 64);
  const Rgba skin = rgb(0xC8926C), hair = rgb(0x3B2A1C), shirt = rgb(0x3E8A33), shirt_dark = rgb(0x2F6B2A);
  const Rgba pants = rgb(0x2C3442), shoes = rgb(0x1C1F24);
  // Head: top, bottom, then right, front, left, back faces.
  c.rect(8, 0, 16, 8, hair);
  c.rect(16, 0, 24, 8, skin);
  // Skin covers all four side faces of the head, 8 columns each, and the hair is painted over it,
  // so these lines must keep their order. Cells not painted at all stay transparent.
  c.rect(0, 8, 32, 16, skin);
  c.rect(0, 8, 32, 10, hair);
  c.rect(24, 8, 32, 16, hair);
  // Face (front of the head, 8..16 x 8..16).
  c.rect(8, 8, 16, 10, hair);
  c.rect(9, 12, 11, 13, rgb(0xFFFFFF));
  c.rect(13, 12, 15, 13, rgb(0xFFFFFF));
  // Each iris covers the inner pixel of a two-pixel white, mirrored about x = 12.
  c.rect(10, 12, 11, 13, rgb(0x2D5A8C));
  c.rect(13, 12, 14, 13, rgb(0x2D5A8C));
  c.rect(11, 14, 13, 15, rgb(0x8E5A42));
  // Right leg, body, right arm (row 16..32), left leg and arm (row 48..64).
  c.rect(4, 16, 12, 20, pants);
  // The four side faces of a limb lie next to each other, 4 columns each, so one rectangle colours
  // them all and the last rows are then repainted as shoes. The arms get skin in their last rows
  // the same way.
  c.rect(0, 20, 16, 32, pants);
  c.rect(0, 30, 16, 32, shoes);
  c.rect(20, 16, 36, 20, shirt);
  c.rect(16, 20, 40, 32, shirt);
  c.rect(16, 30, 40, 32, shirt_dark);
  c.rect(44, 16, 52, 20, shirt);
  c.rect(40, 20, 56, 32, shirt);
  c.rect(40, 28, 56, 32, skin);
  c.rect(20, 48, 28, 52, pants);
  c.rect(16, 52, 32, 64, pants);
  c.rect(16, 62, 32, 64, shoes);
  c.rect(36, 48, 44, 52, shirt);
  c.rect(32, 52, 48, 64, shirt);
  c.rect(32, 60, 48, 64, skin);
  return c;
}

Canvas logo() {
  Canvas c(256, 256);
  c.shape([](float x, float y) { return inside_rounded_rect(x, y, 8, 8, 248, 248, 48); }, rgb(0x0E1011));
  // The inner rectangle is inset by 4 and its radius is smaller by 4, so the rim keeps the same
  // width round the corners.
  c.shape([](float x, float y) {
    return inside_rounded_rect(x, y, 8, 8, 248, 248, 48) && !inside_rounded_rect(x, y, 12, 12, 244, 244, 44);
  }, rgb(0x2A3A22));
  // Frog face on a 16-pixel grid.
  const std::array<const char*, 10> face = {
      ".##......##.", "#EE#....#EE#", "#EP#....#PE#", "############", "############",
      "##M######M##", "###MMMMMM###", "############", ".##########.", "..########.."};
  // Twelve cells of 16 are centred on 128: ox = 128 - 96 = 32, so the face spans 32..224, and its
  // ten rows span 56..216.
  const int cell = 16, ox = 128 - 6 * cell, oy = 56;
  for (int ry = 0; ry < int(face.size()); ++ry)
    for (int rx = 0; rx < 12; ++rx) {
      Rgba col;
      switch (face[ry][rx]) {
        case '#': col = ry < 4 ? rgb(0x8FD65A) : rgb(0x63B43A); break;
        case 'E': col = rgb(0xF4F7EE); break;
        case 'P': col = rgb(0x0C100C); break;
        case 'M': col = rgb(0x24461A); break;
        // This continue belongs to the rx loop, so a '.' skips the rect below and the dark ground
        // shows.
        default: continue;
      }
      c.rect(ox + rx * cell, oy + ry * cell, ox + (rx + 1) * cell, oy + (ry + 1) * cell, col);
    }
  return c;
}


// Pale blue-white ribbons of smoke on a near-black navy ground, 1536 x 1024
// and opaque: the picture behind the main window (it is only ever shown
// shrunk, darkened and blurred). Domain-warped value noise.
float hash_noise(int x, int y, std::uint32_t seed) {
  // Unsigned arithmetic wraps by definition, so negative coordinates and large products are fine.
  // The same point and seed give the same value, from 0 to 1 inclusive.
  std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float((h ^ (h >> 16)) & 0xFFFFu) / 65535.0f;
}

float value_noise(float x, float y, std::uint32_t seed) {
  // floor, unlike a plain cast, keeps the fraction in 0..1 below zero as well: -0.3 gives cell -1
  // and fraction 0.7.
  const int xi = int(std::floor(x)), yi = int(std::floor(y));
  const float fx = x - float(xi), fy = y - float(yi);
  // The easing curve is flat at both ends, so cells join without visible creases: 0.25 becomes
  // 0.156.
  const float u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
  const float a = hash_noise(xi, yi, seed), b = hash_noise(xi + 1, yi, seed);
  const float c = hash_noise(xi, yi + 1, seed), d = hash_noise(xi + 1, yi + 1, seed);
  return (a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v;
}

float fbm(float x, float y, std::uint32_t seed, int octaves) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * value_noise(x, y, seed + std::uint32_t(i) * 101u);
    norm += amp;
    // Slightly more than double, so the grid points of successive layers do not line up.
    x *= 2.03f;
    y *= 2.03f;
    amp *= 0.5f;
  }
  // Dividing by the summed weights (0.9375 for 4 octaves) keeps the result within 0..1. octaves
  // must be at least 1, or this is 0 / 0.
  return sum / norm;
}

Canvas smoke() {
  constexpr int kW = 1536, kH = 1024;
  Canvas c(kW, kH, rgb(0x060911));
  const Rgba ground = rgb(0x060911), haze = rgb(0x18233A), wisp = rgb(0xC9D6EC);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float px = float(x) / 256.0f, py = float(y) / 256.0f;
      // Two separate noise fields, with their own seeds and offsets, so the x and y shifts are
      // unrelated and the smoke bends instead of sliding along one diagonal.
      const float wx = fbm(px * 0.8f, py * 0.8f, 11u, 4), wy = fbm(px * 0.8f + 5.2f, py * 0.8f + 1.3f, 23u, 4);
      const float n = fbm(px + 2.6f * wx, py * 1.6f + 1.8f * wy, 37u, 5);
      // Thin bright ribbons where the warped field crosses one level, a soft
      // haze around them.
      const float ribbon = std::pow(std::max(0.0f, 1.0f - std::fabs(n - 0.52f) * 9.0f), 3.0f);
      const float glow_amount = std::max(0.0f, 1.0f - std::fabs(n - 0.52f) * 3.0f) * 0.6f;
      Rgba p = lerp(ground, haze, glow_amount);
      p = lerp(p, wisp, ribbon * 0.85f);
      c.at(x, y) = p;
    }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ozo-ui-images <output folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  // &= still makes the call after an earlier failure, so the remaining files are written; && would
  // skip them. Any failure makes the exit code 1, while wrong usage gives 2.
  ok &= write_png(dir, "hero_swamp", hero_swamp(), 3);
  ok &= write_png(dir, "hero_banner", hero_banner(), 3);
  ok &= write_png(dir, "frog_mascot", frog_mascot(), 4);
  ok &= write_png(dir, "frog_avatar", frog_avatar(), 4);
  ok &= write_png(dir, "frog_corner", frog_corner(), 3);
  ok &= write_png(dir, "btn_play", btn_play(), 3);
  ok &= write_png(dir, "icon_discord", icon_discord(), 4);
  ok &= write_png(dir, "icon_vk", icon_vk(), 4);
  ok &= write_png(dir, "icon_telegram", icon_telegram(), 4);
  ok &= write_png(dir, "default_steve", default_skin(), 4);
  ok &= write_png(dir, "logo", logo(), 4);
  ok &= write_png(dir, "smoke", smoke(), 3);
  return ok ? 0 : 1;
}
