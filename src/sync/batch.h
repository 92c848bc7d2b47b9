// Small pack files, up to 200 to a request: the backend answers the list of
// paths with one zstd-compressed tar stream, read while it arrives. Each entry
// is checked against the manifest and stored through the pool; what a batch
// cannot deliver comes back as a per-file failure for a single download.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/http.h"
#include "sync/manifest.h"

namespace ozo {

inline constexpr std::uint64_t kBatchMaxFileSize = 262144;
inline constexpr std::size_t kBatchChunkSize = 200;

// Positions into the engine's file list.
struct BatchPlan {
  std::vector<std::size_t> large_files;
  std::vector<std::vector<std::size_t>> chunks;
};

BatchPlan plan_batches(const std::vector<ManifestFile>& files);

struct BatchFileResult {
  std::string path;                 // manifest path, or "<tar-entry-error-{i}>" / "<unknown-after-{i}>"
  Result<std::uint64_t> outcome;    // done with a byte count, or the failure
};

// Called once for every file a batch delivers or finds in place.
using BatchProgress = std::function<void(std::string_view path, std::uint64_t size)>;

struct BatchRequest {
  const http::Client& client;
  std::string backend_base;  // without trailing "/"
  std::string instance_id;
  std::filesystem::path pack_dir;
  std::filesystem::path data_dir;  // holds the pool
  const std::atomic<bool>& stop;
  // Placed by this run's pre-link pass: in place without a second hash.
  const std::unordered_map<std::string, std::string>* prelinked = nullptr;  // path -> sha256
};

// A batch error ("POST {url}: …", "batch HTTP {status}", "init zstd: …",
// "отменено") fails the whole chunk; otherwise one result per pre-checked
// file, stream entry and file not received.
Result<std::vector<BatchFileResult>> download_batch(const BatchRequest& request, const std::vector<std::size_t>& chunk,
                                                    const std::vector<ManifestFile>& files,
                                                    const BatchProgress& progress);

}  // namespace ozo
