/*
 * Produces pictures as in-memory files for decoder tests. Well-formed JPEGs and 16-bit PNGs go
 * through libjpeg and libpng, whose output is collected in memory and returned as a string. The
 * other route writes a JPEG stream segment by segment, so that a test can choose sizes, component
 * counts, scans and a broken Huffman table that a normal writer would not emit. Those streams use
 * trivial tables, which keeps the scan data short enough to write by hand.
 */
#include "support/picture_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

namespace ozo::test {

RgbaImage solid_picture(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // The cast comes first so that the whole product is computed in size_t and not in int.
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = a;
  }
  return img;
}

// The writers get good input only; their default error handling (print and
// exit) stands for a broken fixture.
std::string png_of(const RgbaImage& image) {
  auto png = encode_png(image);
  EXPECT_TRUE(png);
  return std::string(png->begin(), png->end());
}

std::string jpeg_of(const RgbaImage& image, JpegWrite how) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as needed;
  // the caller has to free it.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(image.height);
  // Gray wins when both flags are set, here and in the row loop below, so the row layout agrees
  // with the component count.
  c.input_components = how.gray ? 1 : how.cmyk ? 4 : 3;
  c.in_color_space = how.gray ? JCS_GRAYSCALE : how.cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so that must be set before. Quality and progression
  // change what the defaults set up, so they come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, how.quality, TRUE);
  if (how.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * c.input_components);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(c.next_scanline) * image.width * 4;
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = src + x * 4;
      if (how.gray) {
        row[x] = p[0];
      } else if (how.cmyk) {
        // Adobe's inverted form: the stored values are the colours, K at 255.
        row[x * 4] = p[0], row[x * 4 + 1] = p[1], row[x * 4 + 2] = p[2], row[x * 4 + 3] = 255;
      } else {
        row[x * 3] = p[0], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[2];
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The buffer and its size are final only after jpeg_finish_compress, and the bytes must be
  // copied before the buffer is freed.
  std::string out(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  jpeg_destroy_compress(&c);
  return out;
}

std::string png16_interlaced(int w, int h, std::uint16_t (*value)(int x, int y, int c)) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng hands each chunk of output to the first callback, which appends it to `out` through the
  // io pointer. A string needs no flushing, so the second does nothing.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 16, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // All rows are kept in memory because png_write_image goes over the picture once per interlace
  // pass.
  std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(h));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < h; ++y) {
    auto& row = rows[static_cast<std::size_t>(y)];
    row.resize(static_cast<std::size_t>(w) * 8);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::uint16_t v = value(x, y, c);
        // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
        row[static_cast<std::size_t>(x) * 8 + c * 2] = static_cast<std::uint8_t>(v >> 8);
        row[static_cast<std::size_t>(x) * 8 + c * 2 + 1] = static_cast<std::uint8_t>(v & 0xFF);
      }
    pointers.push_back(row.data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

void segment(std::string& out, std::uint8_t marker, const std::string& payload) {
  // The length field counts its own two bytes but not the marker: the 65-byte quantisation payload
  // is announced as 67.
  const std::size_t len = payload.size() + 2;
  out += '\xFF';
  out += static_cast<char>(marker);
  out += static_cast<char>(len >> 8);
  out += static_cast<char>(len & 0xFF);
  out += payload;
}

void put16(std::string& s, int v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

}  // namespace

std::string jpeg_from_parts(const JpegParts& parts) {
  std::string out = "\xFF\xD8";
  // Table 0 with 8-bit entries, all 1, so coefficients are not scaled.
  segment(out, 0xDB, std::string(1, '\0') + std::string(64, '\1'));

  std::string sof(1, '\x08');
  put16(sof, parts.height);
  put16(sof, parts.width);
  sof += static_cast<char>(parts.components);
  // Per component: its id from 1 up, 1 x 1 sampling, and quantisation table 0. The braced list
  // keeps the zero byte, which a C string would end at.
  for (int i = 0; i < parts.components; ++i) sof += {static_cast<char>(1 + i), '\x11', '\0'};
  segment(out, parts.progressive ? 0xC2 : 0xC0, sof);

  std::string dc(1, '\x00');
  if (parts.bad_dht) {
    std::string counts(16, '\0');
    // 150 codes of 8 bits and 150 of 9 bits make 300, above the 256 symbols a table may hold. The
    // 300 symbol bytes do follow, so the segment length itself is consistent.
    counts[7] = static_cast<char>(150);
    counts[8] = static_cast<char>(150);
    dc += counts + std::string(300, '\x01');
  } else {
    // One code of length 1, the bit 0, stands for symbol 0: no change in DC.
    dc += std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
  }
  segment(out, 0xC4, dc);
  // The leading 0x10 selects AC table 0, where the bit 0 means end of block. Scan data 0x3F is
  // thus 0 for DC, 0 for end of block, and six padding ones.
  segment(out, 0xC4, std::string(1, '\x10') + std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0'));

  for (int s = 0; s < parts.scans; ++s) {
    std::string sos(1, static_cast<char>(parts.components));
    for (int i = 0; i < parts.components; ++i) sos += {static_cast<char>(1 + i), '\0'};
    // A progressive scan covers coefficient 0 only, a baseline scan 0 to 63.
    sos += {'\0', static_cast<char>(parts.progressive ? 0 : 63), '\0'};
    segment(out, 0xDA, sos);
    // The data goes in as given, without stuffing a zero after 0xFF, so a test can place markers
    // inside a scan.
    out += parts.scan_data;
  }
  if (parts.eoi) out += "\xFF\xD9";
  return out;
}

}  // namespace ozo::test
