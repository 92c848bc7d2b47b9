// The release feed of one update channel: GET /api/launcher/releases?channel=.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ozo {

// No build, patch or patched result is held in memory beyond this size; it
// bounds every buffer reservation made from a header or a feed value.
inline constexpr std::uint64_t kMaxReleaseBytes = std::uint64_t{512} << 20;

struct DeltaEntry {
  std::string from;
  std::string url;
  std::string sha256;  // empty: the patch file's digest is not compared
  std::uint64_t size = 0;
  bool operator==(const DeltaEntry&) const = default;
};

struct ReleaseEntry {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string sig;
  std::vector<DeltaEntry> deltas;
  bool operator==(const ReleaseEntry&) const = default;
};

struct Releases {
  std::string latest;
  std::vector<ReleaseEntry> versions;
  bool operator==(const Releases&) const = default;
};

// Strict read of the feed document (duplicate keys and trailing data are
// errors, unknown keys are skipped).
Result<Releases> parse_releases(std::string_view json);

}  // namespace ozo
