// Records of a telemetry session and the exact JSON lines they are written
// as. The backend parses these files, so key order and number forms are fixed
// here rather than left to a generic writer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace ozo {

struct DisplayInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale_factor = 1.0f;
  bool operator==(const DisplayInfo&) const = default;
};

// Field order is the key order of system.json.
struct SystemSnapshot {
  std::string os_name;
  std::string os_version;
  std::string kernel_version;
  std::string host_name;
  std::string cpu_brand;
  std::uint64_t cpu_cores_physical = 0;
  std::uint64_t cpu_cores_logical = 0;
  std::uint64_t cpu_freq_mhz = 0;
  std::uint64_t ram_total_mb = 0;
  std::uint64_t ram_available_mb = 0;
  std::string launcher_version;
  std::string launcher_exe_path;
  std::string locale;
  std::uint64_t disk_free_gb = 0;
  std::vector<DisplayInfo> displays;
  std::vector<std::string> gpus;
  std::string hwid;
  std::int64_t collected_at = 0;
  bool operator==(const SystemSnapshot&) const = default;
};

// Field order is the key order of a metrics line.
struct MetricsSample {
  std::int64_t at = 0;
  float cpu_total_pct = 0;
  std::uint64_t ram_free_mb = 0;
  std::uint64_t ram_used_mb = 0;
  float launcher_cpu_pct = 0;
  std::uint64_t launcher_ram_mb = 0;
  std::optional<float> mc_cpu_pct;
  std::optional<std::uint64_t> mc_ram_mb;
};

// Whole seconds since 1970, 0 for any earlier time.
std::int64_t unix_seconds(WallTime t);

// "s" + 16 hex digits of whole milliseconds + "-" + 8 hex digits mixed from
// the low 64 bits of the nanoseconds.
std::string session_id_from_nanos(unsigned __int128 nanos_since_epoch);
std::string session_id_at(WallTime t);

// Shortest text that reads back as the same 32-bit float, in the layout
// serde/ryu uses ("1.0", "0.001", "1e-7", "1.5e20"); "null" when not finite.
std::string format_f32(float v);

// A JSON string literal, quotes included. Invalid UTF-8 becomes U+FFFD so the
// line stays valid JSON.
std::string json_quote(std::string_view s);

std::string event_line(std::int64_t at, std::string_view category, std::string_view level, std::string_view msg);
std::string metrics_line(const MetricsSample& s);  // both without the line feed

std::string snapshot_json_compact(const SystemSnapshot& s);
std::string snapshot_json_indented(const SystemSnapshot& s);

// .offsets.json: part name -> bytes already sent. Anything but an object of
// unsigned integers reads as empty, so every log is then sent whole.
using UploadOffsets = std::map<std::string, std::uint64_t>;
UploadOffsets parse_offsets(std::string_view text);
std::string offsets_json(const UploadOffsets& offsets);

}  // namespace ozo
