// Applier for BSDIFF40 patches (the bsdiff 4 format): a 32-byte header
// ("BSDIFF40", then the control length, difference length and new size as
// sign-magnitude little-endian 64-bit numbers) followed by three bzip2 blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ozo {

struct BsdiffHeader {
  std::uint64_t ctrl_len = 0;
  std::uint64_t diff_len = 0;
  std::uint64_t new_size = 0;
};

// Checks the header against the patch it came from: magic, non-negative
// lengths, blocks inside the patch, new size at most `max_new_size`.
Result<BsdiffHeader> read_bsdiff_header(std::string_view patch, std::uint64_t max_new_size);

// Rebuilds the new file from `old`. `reserve_hint` pre-sizes the output (it is
// capped by the header's new size); the output otherwise grows only as the
// patch really produces bytes, so a header that lies costs nothing.
Result<std::string> apply_bsdiff(std::string_view old, std::string_view patch, const BsdiffHeader& header,
                                 std::uint64_t reserve_hint = 0);

}  // namespace ozo
