// Hand-made BSDIFF40 patches, to reach states bsdiff never writes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "update/bspatch.h"

namespace ozo::test {

// `raw` compressed with bzip2, as BSDIFF40 stores its three blocks (in
// support/release_fixtures.cpp: <bzlib.h> brings <windows.h> on Windows).
std::string bz2(std::string_view raw);

inline std::string offset_bytes(std::int64_t v, bool negative_zero = false) {
  std::uint64_t m = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
  if (v < 0 || negative_zero) m |= std::uint64_t{1} << 63;
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((m >> (8 * i)) & 0xFF);
  return out;
}

struct Ctrl {
  std::int64_t add, copy, seek;
};

// A patch assembled by hand, to reach states bsdiff never writes.
inline std::string craft(const std::vector<Ctrl>& ctrl, std::string_view diff, std::string_view extra, std::int64_t new_size) {
  std::string raw_ctrl;
  for (const auto& c : ctrl) raw_ctrl += offset_bytes(c.add) + offset_bytes(c.copy) + offset_bytes(c.seek);
  std::string c = bz2(raw_ctrl), d = bz2(diff), e = bz2(extra);
  return "BSDIFF40" + offset_bytes(static_cast<std::int64_t>(c.size())) + offset_bytes(static_cast<std::int64_t>(d.size())) +
         offset_bytes(new_size) + c + d + e;
}

inline void set_offset(std::string& patch, std::size_t at, std::string_view bytes) { patch.replace(at, 8, bytes); }

}  // namespace ozo::test
