// The two Java runtimes the launcher keeps under `<data folder>/runtime`, the
// rule that picks one for a pack, and the sync step that installs it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/channel.h"
#include "core/error.h"
#include "startup/config.h"
#include "platform/words.h"
#include "sync/manifest.h"

namespace ozo {

struct SyncEvent;

struct RuntimeSpec {
  std::string_view folder;       // relative to the data folder
  std::string_view zip_name;     // archive name inside the install folder
  std::string_view zip_path;     // backend path of the archive
  std::string_view sha256_path;  // backend path of its SHA-256 text
  std::uint32_t approx_mb = 0;
  std::uint8_t java_major = 0;
};

// Java 21 first, then Java 17.
inline constexpr std::array<RuntimeSpec, 2> kRuntimeTable{{
    {"runtime/" OZO_RUNTIME_TAG, "jre-21-" OZO_RUNTIME_ARCHIVE_TAG ".zip", "/api/launcher/runtime/" OZO_RUNTIME_TAG ".zip",
     "/api/launcher/runtime/" OZO_RUNTIME_TAG ".sha256", 50, 21},
    {"runtime/" OZO_RUNTIME_TAG "-java17", "jre-17-" OZO_RUNTIME_ARCHIVE_TAG ".zip",
     "/api/launcher/runtime/" OZO_RUNTIME_TAG "-java17.zip", "/api/launcher/runtime/" OZO_RUNTIME_TAG "-java17.sha256", 44,
     17},
}};

const RuntimeSpec& choose_runtime(std::string_view mc_version, std::optional<std::uint8_t> java_major);

// `OZO_JRE_DIR`/bin/java (Java 21 only), else `<runtime folder>/<any>/bin/java`.
std::optional<std::filesystem::path> find_java_exe(const std::filesystem::path& data_dir, const RuntimeSpec& runtime);

// The Java to launch with: the chosen runtime, else Java 21, else
// `config.java_path`. Never downloads, never fails.
std::filesystem::path runtime_for_mc(const Config& config, std::string_view mc_version,
                                     std::optional<std::uint8_t> java_major);
std::filesystem::path runtime_for_mc(const Config& config, std::string_view mc_version,
                                     std::optional<std::uint8_t> java_major, const std::filesystem::path& data_dir);

// Makes sure the manifest's runtime is unpacked, downloading, checking and
// unpacking it the first time. Log lines go to `<pack_dir>/launcher.log`.
// Returns the Java executable.
Result<std::filesystem::path> ensure_java_runtime(const Manifest& manifest, const std::filesystem::path& data_dir,
                                                  std::string_view backend_url, const Sender<SyncEvent>& events,
                                                  const std::atomic<bool>& cancel,
                                                  const std::filesystem::path& pack_dir);

// Unpacks a ZIP archive under `dest`, skipping entries that would land
// outside it; regular files keep the archive's executable bits.
Result<void> extract_zip_archive(const std::filesystem::path& zip, const std::filesystem::path& dest);

}  // namespace ozo
