// The backend's description of one instance's pack, how it is fetched, and
// the one rule that turns a manifest path into a file path.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace ozo {

struct SyncEvent;

struct LoaderInfo {
  std::string type;
  std::string version;
  std::optional<std::uint8_t> java_major;

  bool operator==(const LoaderInfo&) const = default;
};

struct ManifestFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  std::string category;

  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string version;
  std::string mc_version;
  LoaderInfo loader;
  std::vector<ManifestFile> files;
  std::string main_class;
  std::string minecraft_args;
  std::string cdn_url;
  std::string cdn_path_prefix;

  bool operator==(const Manifest&) const = default;

  std::uint64_t total_bytes() const;
};

// Strict record readers (object form or positional array form).
json::Status read_json(const json::Value& v, LoaderInfo& out);
json::Status read_json(const json::Value& v, ManifestFile& out);
json::Status read_json(const json::Value& v, Manifest& out);

// Parses a manifest body: "parse manifest JSON: {reader error}" for text that
// is not a manifest, "invalid manifest: ..." for a digest that is not 64
// hexadecimal digits or a path listed twice (after `\` -> `/` and dropping
// empty and "." components).
Result<Manifest> parse_manifest(std::string_view body);

// The manifest path as one key: `\` turned into `/`, empty and "."
// components dropped. Used for the duplicate test.
std::string normalized_manifest_path(std::string_view path);

// Joins a manifest path under `pack_dir`, or refuses it with one of
// "absolute or invalid path in manifest: {path}",
// "disallowed path component in manifest: {path}",
// "path escapes pack_dir: {path}",
// "path names no file inside the pack: {path}" (the pack folder itself).
// Pure; touches no file.
Result<std::filesystem::path> safe_manifest_join(const std::filesystem::path& pack_dir, std::string_view path);

// Probe target of a backend base address ("invalid backend URL: {base}").
struct ProbeTarget {
  std::string host;
  std::uint16_t port = 0;
};
Result<ProbeTarget> manifest_probe_target(std::string_view backend_url);

// Fetches and parses the manifest of one instance, sending `Status` texts on
// `events`; fails with "отменено" when `cancel` is seen set. Progress texts
// come at most every 200 ms of `clock`.
Result<Manifest> fetch_manifest(std::string_view backend_url, std::string_view instance_id,
                                const Sender<SyncEvent>& events, const std::atomic<bool>& cancel,
                                const Clock& clock = *system_clock());

}  // namespace ozo
