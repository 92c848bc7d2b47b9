// Pictures for the decoder tests: good ones written by the real libjpeg and
// libpng writers, and hostile ones put together marker by marker.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/image.h"

namespace ozo::test {

// A w x h picture of one colour.
RgbaImage solid_picture(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);

struct JpegWrite {
  int quality = 90;
  bool progressive = false;
  bool gray = false;  // one component, from the red channel
  bool cmyk = false;  // four components as an Adobe (inverted) CMYK file
};
// The picture as a PNG file (the product's own encoder).
std::string png_of(const RgbaImage& image);

// The picture's alpha is dropped, as JPEG has none.
std::string jpeg_of(const RgbaImage& image, JpegWrite how = {});

// An Adam7-interlaced RGBA PNG with 16-bit samples; sample (x, y, c) is
// value(x, y, c).
std::string png16_interlaced(int w, int h, std::uint16_t (*value)(int x, int y, int c));

// Hand-made JPEG streams (baseline unless progressive): SOI, a quantisation
// table, SOF for w x h with `components` components, a DC and an AC Huffman
// table of one code each, then `scans` SOS segments, each followed by
// `scan_data`, then EOI. With scan_data "\x3F" and one 8 x 8 component the
// stream is a whole grey picture.
struct JpegParts {
  int width = 8;
  int height = 8;
  int components = 1;
  bool progressive = false;
  int scans = 1;
  std::string scan_data;  // empty: headers only
  bool bad_dht = false;   // the DC table declares 300 codes
  bool eoi = true;
};
std::string jpeg_from_parts(const JpegParts& parts);

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace ozo::test
