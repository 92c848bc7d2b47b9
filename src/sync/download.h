// One pack file over its own GET: skipped when already in place, resumed
// from a partial temporary file with Range, checked against its SHA-256 and
// handed to the pool. Six attempts with growing pauses; a CDN that twice
// delivers wrong content is dropped for the backend.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/clock.h"
#include "core/error.h"
#include "core/http.h"
#include "sync/manifest.h"

namespace ozo {

inline constexpr int kFileAttempts = 6;
inline constexpr std::chrono::milliseconds kFileRetryBasePause{200};
inline constexpr int kCdnShaFailuresBeforeFallback = 2;
inline constexpr std::size_t kNetReadSize = 65536;
// Twelve downloads run at once, each with its own buffer: 256 KiB keeps the
// writes large while the run's memory stays small.
inline constexpr std::size_t kFileWriteBuffer = 256 * 1024;

// What the download engine hands every single-file download of a run.
struct FileDownloadEnv {
  const http::Client& client;
  std::string backend_base;  // without trailing "/"
  std::string instance_id;
  std::string cdn_base;      // without trailing "/"; empty: no CDN
  std::string cdn_prefix;    // empty: the instance id
  std::filesystem::path pack_dir;
  std::filesystem::path data_dir;  // holds the pool
  const std::atomic<bool>& stop;
  std::atomic<std::uint64_t>& downloaded_bytes;
  const Clock& clock;  // the pauses between attempts
  // Paths the pre-link pass of this run put in place from the pool: trusted
  // like the pool itself (the verification before launch reads them), so the
  // skip test takes them without hashing them again.
  const std::unordered_map<std::string, std::string>* prelinked = nullptr;  // path -> sha256
};

// Makes the destination hold the file's content: found intact, or
// downloaded and verified now. Errors: "отменено", "manifest path rejected:
// {path}: …", "create {parent}: …", or the sixth attempt's error.
Result<void> download_file_with_retries(const FileDownloadEnv& env, const ManifestFile& file);

// A regular file (not followed through a link) of exactly `size` bytes.
bool regular_file_of_size(const std::filesystem::path& path, std::uint64_t size);

// Whether this run's pre-link pass put exactly this entry's content there.
bool prelinked_here(const std::unordered_map<std::string, std::string>* prelinked, const ManifestFile& file);

// One attempt against `cdn` (empty: the backend).
Result<void> download_file_resumable(const FileDownloadEnv& env, std::string_view cdn, const ManifestFile& file,
                                     const std::filesystem::path& dest, bool cache_bust);


// mods/a.jar -> mods/a.jar.tmp, README -> README.part.tmp.
std::filesystem::path download_tmp_path(const std::filesystem::path& dest);

// Start of a Content-Range value ("bytes 1000-4999/5000" -> 1000); nothing
// when it is missing or unreadable.
std::optional<std::uint64_t> content_range_start(const std::optional<std::string>& header);

// The request address of one attempt.
std::string file_download_url(const FileDownloadEnv& env, std::string_view cdn, const ManifestFile& file,
                              bool cache_bust);

}  // namespace ozo
