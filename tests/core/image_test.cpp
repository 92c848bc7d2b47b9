/*
 * Tests the picture decoder and the texture level builder with generated data. Well-formed PNG and
 * JPEG files must decode to known pixels, while damaged, oversized or randomly mutated ones must
 * end in an error or in a picture whose buffer matches its size. Small helpers edit PNG bytes
 * directly, so a header can claim dimensions that the data does not have. The texture tests build
 * pictures from uniform blocks and check how far the base level shrinks and how the smaller levels
 * follow from it.
 */
#include "core/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/picture_fixtures.h"

namespace ozo {
namespace {

using test::bytes_of;
using test::jpeg_from_parts;
using test::png_of;
using test::JpegParts;
using test::solid_picture;


// A PNG without the chunks of one type.
std::string without_chunks(const std::string& png, std::string_view type) {
  // The first 8 bytes are the PNG signature, and the chunks follow it.
  std::string out = png.substr(0, 8);
  // A chunk takes at least 12 bytes: 4 of length, 4 of type and 4 of checksum around its data.
  // Stopping when fewer remain keeps the reads of length and type inside the string.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t len = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    if (png.compare(at + 4, 4, type) != 0) out += png.substr(at, len + 12);
    at += len + 12;
  }
  return out;
}

// Overwrites width and height in big-endian order at offsets 16 and 20, behind the signature (8),
// the IHDR length (4) and its type (4). The checksum is left as it was, so it no longer matches
// once a value changes.
std::string with_size(std::string png, std::uint32_t w, std::uint32_t h) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  return png;
}

// Multiplying by 257 repeats a byte in both halves of the 16-bit sample, so reducing to 8 bits
// gives it back exactly. For x = 1, y = 2, c = 0 the byte is 7 + 26 = 33 and the sample 8481, and
// 8481 / 257 is 33. Alpha alternates between 255 and 128.
std::uint16_t sample16(int x, int y, int c) {
  if (c == 3) return static_cast<std::uint16_t>(((x + y) % 2 ? 255 : 128) * 257);
  return static_cast<std::uint16_t>(((x * 7 + y * 13 + c * 50) & 255) * 257);
}

// Noise, so that the compressed data is not trivial.
RgbaImage noise(int w, int h) {
  RgbaImage img = solid_picture(w, h, 0, 0, 0);
  // The fixed seed gives the same bytes on each run. The alpha channel is overwritten with noise
  // too.
  std::minstd_rand rng(7);
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
  return img;
}

// JPEG is lossy, so decoded colours are compared with a small tolerance.
bool channel_near(int a, int b, int tolerance = 6) { return std::abs(a - b) <= tolerance; }

TEST(DecodeImage, GoodPicturesFromTheRealWriters) {
  {
    RgbaImage img = noise(33, 17);
    auto back = decode_image(bytes_of(png_of(img)));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->pixels, img.pixels) << "PNG is exact, alpha included";
  }
  {
    auto back = decode_image(bytes_of(test::png16_interlaced(37, 23, sample16)));
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->width, 37);
    ASSERT_EQ(back->height, 23);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(back->pixels[(y * 37 + x) * 4 + c], sample16(x, y, c) / 257) << x << "," << y << "," << c;
  }
  // The grey row expects 200 in all three channels, the red input value, not a weighted mix of the
  // three colours.
  struct Case {
    const char* name;
    test::JpegWrite how;
    std::uint8_t r, g, b;  // expected, near
  } jpegs[] = {
      {"baseline", {}, 200, 40, 90},
      {"progressive", {.progressive = true}, 200, 40, 90},
      {"grey", {.gray = true}, 200, 200, 200},
      {"Adobe CMYK", {.cmyk = true}, 200, 40, 90},
  };
  for (const auto& c : jpegs) {
    auto back = decode_image(bytes_of(test::jpeg_of(solid_picture(40, 30, 200, 40, 90), c.how)));
    ASSERT_TRUE(back) << c.name << ": " << back.error().text();
    ASSERT_EQ(back->width, 40) << c.name;
    ASSERT_EQ(back->height, 30) << c.name;
    ASSERT_EQ(back->pixels.size(), 40u * 30 * 4) << c.name;
    // The pixel at x = 20, y = 15, the middle of the 40 x 30 picture.
    const std::uint8_t* p = &back->pixels[(15 * 40 + 20) * 4];
    EXPECT_TRUE(channel_near(p[0], c.r) && channel_near(p[1], c.g) && channel_near(p[2], c.b))
        << c.name << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    EXPECT_EQ(p[3], 255) << c.name;
    // Grey must be exactly neutral, which the tolerance above would not ensure.
    if (c.how.gray) {
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << c.name;
    }
  }
  // The hand-made stream the hostile cases below are built from is itself a
  // good picture: one 8 x 8 block at mid grey.
  auto grey = decode_image(bytes_of(jpeg_from_parts({.scan_data = "\x3F"})));
  ASSERT_TRUE(grey) << grey.error().text();
  EXPECT_EQ(grey->width, 8);
  EXPECT_EQ(grey->pixels[0], 128);
}

// Every case runs in one process, one after another and three rounds over,
// so that a decoder that corrupts its heap would meet the damage.
TEST(DecodeImage, HostilePicturesEndInAnErrorOrABoundedPicture) {
  const std::string good_png = png_of(noise(64, 64));
  const std::string good_jpeg = test::jpeg_of(noise(64, 64));
  const std::string png16 = test::png16_interlaced(300, 200, sample16);
  struct Case {
    std::string name;
    std::string bytes;
    std::string error_start;          // empty: a picture is expected
    int width = 0, height = 0;        // of that picture
  };
  // Sizes are chosen around a 64 MiB budget (67108864 bytes). 4000 x 4000 needs 64000000 bytes as
  // RGBA and passes the size check, so those JPEGs fail on their content. 3600 x 3600 needs just
  // 51840000, so the refusal of the progressive file comes from its coefficients. The oversized
  // PNGs report their size despite a stale checksum, so the size is judged before the checksum can
  // fail them. 501 scans is the first count above the limit of 500.
  const Case cases[] = {
      {"empty", "", "empty picture"},
      {"GIF", "GIF89a" + std::string(40, '\0'), "not a PNG or JPEG picture"},
      {"BMP", "BM" + std::string(60, '\0'), "not a PNG or JPEG picture"},
      {"HTML", "<!doctype html><html></html>", "not a PNG or JPEG picture"},
      {"PNG signature off by one byte", "\x89PNX\r\n\x1A\n" + good_png.substr(8), "not a PNG or JPEG picture"},
      {"PNG cut inside IHDR", good_png.substr(0, 20), "png: "},
      {"PNG cut in the middle", good_png.substr(0, good_png.size() / 2), "png: "},
      {"PNG without image data", without_chunks(good_png, "IDAT"), "png: "},
      {"PNG with a broken IHDR checksum", with_size(good_png, 65, 64), "png: "},
      {"PNG header claiming 100000 x 100000", with_size(good_png, 100000, 100000),
       "picture too large: 100000x100000"},
      {"PNG header at libpng's own ceiling", with_size(good_png, 0x7FFFFFFF, 1), "picture too large: 2147483647x1"},
      {"16-bit interlaced PNG", png16, "", 300, 200},
      {"16-bit interlaced PNG claiming 8000 x 8000", with_size(png16, 8000, 8000), "picture too large: 8000x8000"},
      {"JPEG of three bytes", "\xFF\xD8\xFF", "jpeg: "},
      {"JPEG cut in its scan", good_jpeg.substr(0, good_jpeg.size() * 2 / 3), "jpeg: "},
      {"JPEG headers without scan data", jpeg_from_parts({.width = 4000, .height = 4000, .scans = 0}),
       "jpeg: Invalid JPEG file structure: missing SOS marker"},
      {"JPEG headers only, claiming 4000 x 4000", jpeg_from_parts({.width = 4000, .height = 4000}), "jpeg: "},
      {"JPEG headers only, no end marker", jpeg_from_parts({.width = 4000, .height = 4000, .eoi = false}), "jpeg: "},
      {"JPEG header claiming 65500 x 65500", jpeg_from_parts({.width = 65500, .height = 65500}),
       "picture too large: 65500x65500"},
      {"JPEG header with no height", jpeg_from_parts({.width = 8, .height = 0, .scan_data = "\x3F"}), "jpeg: "},
      {"JPEG with two colour components", jpeg_from_parts({.components = 2, .scan_data = "\x0F"}),
       "jpeg: 2 colour components"},
      {"JPEG Huffman table with 300 codes", jpeg_from_parts({.scan_data = "\x3F", .bad_dht = true}),
       "jpeg: Bogus Huffman table definition"},
      {"progressive JPEG whose coefficients exceed the budget",
       jpeg_from_parts({.width = 3600, .height = 3600, .components = 3, .progressive = true}),
       "picture too large: 3600x3600"},
      {"progressive JPEG of 501 scans", jpeg_from_parts({.progressive = true, .scans = 501, .scan_data = "\x7F"}),
       "jpeg: more than 500 scans"},
      {"progressive JPEG of 10 scans", jpeg_from_parts({.progressive = true, .scans = 10, .scan_data = "\x7F"}), "",
       8, 8},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      auto r = decode_image(bytes_of(c.bytes));
      if (c.error_start.empty()) {
        ASSERT_TRUE(r) << c.name << ": " << (r ? "" : r.error().text());
        EXPECT_EQ(r->width, c.width) << c.name;
        EXPECT_EQ(r->height, c.height) << c.name;
        EXPECT_EQ(r->pixels.size(), std::size_t(c.width) * c.height * 4) << c.name;
      } else {
        ASSERT_FALSE(r) << c.name << ": decoded " << r->width << "x" << r->height;
        // Only the start is compared. For many cases that is the "png: " or "jpeg: " prefix, which
        // shows which decoder refused without fixing the library's wording.
        EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << c.name << ": " << r.error().text();
      }
    }
  }
}

TEST(DecodeImage, CallersLimitsAndTheBudgetHoldForBothFormats) {
  const RgbaImage wide = solid_picture(300, 10, 1, 2, 3);
  // The picture has 300 * 10 = 3000 pixels. The first limits fail it on the side alone and the
  // second on the pixel count alone, by one pixel. Limits equal to its size accept it, so both are
  // inclusive.
  for (const std::string& file : {png_of(wide), test::jpeg_of(wide)}) {
    auto r = decode_image(bytes_of(file), ImageLimits{.max_side = 256, .max_pixels = 1'000'000});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "picture too large: 300x10");
    r = decode_image(bytes_of(file), ImageLimits{.max_side = 1000, .max_pixels = 2999});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "picture too large: 300x10");
    EXPECT_TRUE(decode_image(bytes_of(file), ImageLimits{.max_side = 300, .max_pixels = 3000}));
  }
  // A caller's larger allowance does not lift the budget of one decode:
  // 4200 x 4200 needs more than 64 MiB of pixels.
  const ImageLimits generous{.max_side = 65535, .max_pixels = 1'000'000'000};
  // 4200 * 4200 * 4 is 70560000 bytes, above 67108864. Neither file holds data for such a picture,
  // so the refusal has to rest on the header.
  for (const std::string& file :
       {with_size(png_of(wide), 4200, 4200), jpeg_from_parts({.width = 4200, .height = 4200})}) {
    auto r = decode_image(bytes_of(file), generous);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "picture too large: 4200x4200");
  }
}

// Deterministic mutations of good files (bytes changed, runs removed, the
// end cut) must each end in an error or a whole picture.
TEST(DecodeImage, MutatedFilesNeverEscapeTheirBounds) {
  const std::string seeds[] = {
      png_of(noise(24, 16)),
      test::jpeg_of(noise(24, 16)),
      test::jpeg_of(noise(24, 16), {.progressive = true}),
      test::png16_interlaced(12, 9, sample16),
  };
  // A fixed seed makes a failing mutant reproducible: the same iteration builds the same file
  // again.
  std::minstd_rand rng(20240917);
  int decoded = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string file = seeds[i % std::size(seeds)];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The size guard keeps file.size() - 3 above zero for the modulo below, since earlier edits
    // may have shortened the file.
    for (int e = 0; e < edits && file.size() > 4; ++e) {
      const std::size_t at = 3 + rng() % (file.size() - 3);  // keep the signature's first bytes
      switch (rng() % 3) {
        case 0: file[at] = static_cast<char>(rng()); break;
        // Removes 1 to 8 bytes, limited to what is left after the position.
        case 1: file.erase(at, std::min<std::size_t>(1 + rng() % 8, file.size() - at)); break;
        default: file.resize(at); break;
      }
    }
    auto r = decode_image(bytes_of(file), ImageLimits{.max_side = 512, .max_pixels = 512 * 512});
    // An error is a valid outcome for a mutant; the checks below apply to those that still decode.
    if (!r) continue;
    ++decoded;
    ASSERT_GT(r->width, 0);
    ASSERT_LE(r->width, 512);
    ASSERT_LE(r->height, 512);
    ASSERT_EQ(r->pixels.size(), std::size_t(r->width) * r->height * 4);
  }
  // Without this, a decoder that refused every file would pass the loop.
  EXPECT_GT(decoded, 0) << "some mutants are still pictures";
}

// Art enlarged by whole factors keeps one texel per block; anything else
// keeps its texels. Levels halve down to 1 x 1 as 2 x 2 means.
TEST(TextureLevels, BlocksShrinkAndLevelsHalve) {
  // Builds a picture of cells_w by cells_h cells, each k x k pixels of one colour. The
  // checkerboard in blue makes neighbouring cells differ, so no block larger than k is uniform.
  auto blocky = [](int cells_w, int cells_h, int k) {
    RgbaImage img{cells_w * k, cells_h * k, std::vector<std::uint8_t>(std::size_t(cells_w) * k * cells_h * k * 4)};
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 4];
        p[0] = std::uint8_t((x / k) * 37);
        p[1] = std::uint8_t((y / k) * 91);
        p[2] = std::uint8_t((x / k + y / k) % 2 ? 255 : 0);
        p[3] = 255;
      }
    return img;
  };
  struct Case {
    // expect_k is the block size that should be found. It equals k except in the last case, where
    // cells of 16 are expected to be reported as 8, which also divides them evenly.
    int cells_w, cells_h, k, expect_k;
  } cases[] = {{32, 32, 8, 8}, {20, 10, 4, 4}, {33, 17, 2, 2}, {16, 16, 1, 1}, {24, 24, 16, 8}};
  for (const Case& c : cases) {
    const RgbaImage img = blocky(c.cells_w, c.cells_h, c.k);
    EXPECT_EQ(uniform_block_size(img), c.expect_k) << c.cells_w << "x" << c.cells_h << " by " << c.k;
    const TextureLevels levels = make_texture_levels(img, true, true);
    // The set keeps the size of the original picture, although its base level may be smaller.
    EXPECT_EQ(levels.width, img.width);
    EXPECT_EQ(levels.height, img.height);
    ASSERT_FALSE(levels.levels.empty());
    const RgbaImage& base = levels.levels.front();
    EXPECT_EQ(base.width, img.width / c.expect_k);
    // The shrunk texel is its block's colour.
    const int bx = base.width - 1, by = base.height - 1;
    EXPECT_EQ(base.pixels[(std::size_t(by) * base.width + bx) * 4],
              img.pixels[(std::size_t(by * c.expect_k) * img.width + bx * c.expect_k) * 4]);
    // Sizes round down but stay at least 1. A 33 x 17 base is followed by 16 x 8, 8 x 4, 4 x 2, 2
    // x 1 and 1 x 1.
    for (std::size_t i = 1; i < levels.levels.size(); ++i) {
      EXPECT_EQ(levels.levels[i].width, std::max(1, levels.levels[i - 1].width / 2));
      EXPECT_EQ(levels.levels[i].height, std::max(1, levels.levels[i - 1].height / 2));
    }
    EXPECT_EQ(levels.levels.back().width, 1);
    EXPECT_EQ(levels.levels.back().height, 1);
    // Linear sampling keeps every texel.
    EXPECT_EQ(make_texture_levels(img, false, false).levels.front().width, img.width);
    EXPECT_EQ(make_texture_levels(img, false, false).levels.size(), 1u);
  }
  // A photo-like picture: one odd texel spoils the blocks.
  RgbaImage almost = blocky(8, 8, 4);
  // Changes red by one at x = 6, y = 5, inside the cell at (1, 1). Its 2 x 2 block is no longer
  // uniform either, so the result drops from 4 to 1, not to 2.
  almost.pixels[(std::size_t(5) * almost.width + 6) * 4] ^= 1;
  EXPECT_EQ(uniform_block_size(almost), 1);
}

TEST(TextureLevels, HalfLevelAveragesTwoByTwoAndClampsOddEdges) {
  RgbaImage img{3, 2, {0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255,  //
                       0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255}};
  const RgbaImage half = half_level(img);
  ASSERT_EQ(half.width, 1);
  ASSERT_EQ(half.height, 1);
  // The mean of 0, 100, 0 and 100 from the first two columns. The third column does not
  // contribute: all six pixels together would average 100.
  EXPECT_EQ(half.pixels[0], 50);
  EXPECT_EQ(half.pixels[3], 255);
}

}  // namespace
}  // namespace ozo
