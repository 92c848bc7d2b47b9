// Pack-sync fixtures over the fake backend: deterministic pack content,
// manifest JSON, the manifest, file, CDN and batch routes of one instance
// (the batch answered by a real zstd-compressed tar stream written with
// libarchive), and the Java-runtime archive routes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "support/fake_backend.h"

namespace ozo::test {

// ---- time ----

// Records every pause and returns at once; time moves by the pauses.
class RecordingClock final : public Clock {
 public:
  MonoTime now() const override;
  WallTime wall_now() const override;
  void sleep_for(std::chrono::nanoseconds d) const override;
  std::vector<std::chrono::milliseconds> pauses() const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::chrono::nanoseconds> pauses_;
  mutable std::chrono::nanoseconds elapsed_{0};
};

// ---- content ----

// `n` deterministic pseudo-random bytes (fast enough for a 1 GiB pack).
std::string pack_bytes(std::size_t n, std::uint64_t seed);

// 64 lower-case hex digits.
std::string sha256_of(std::string_view bytes);

struct PackFileSpec {
  std::string path;
  std::string data;
};

// The manifest JSON of a pack made of `files`.
struct ManifestOptions {
  std::string version = "1";
  std::string mc_version = "1.20.1";  // Java 17
  std::string loader_type = "vanilla";
  std::string loader_version = "";
  std::string cdn_url;
  std::string cdn_path_prefix;
};
std::string manifest_json(const std::vector<PackFileSpec>& files, const ManifestOptions& options = {});

// ---- batch streams ----

struct TarEntry {
  enum class Kind { File, Missing, Directory };
  std::string path;  // UTF-8
  std::string data;
  Kind kind = Kind::File;  // Missing: a symbolic-link entry (type "2")
  // Size written in the header when it differs from data.size(): the body is
  // zero-padded or cut to it.
  std::optional<std::uint64_t> declared_size;
};

enum class TarFlavor {
  Gnu,  // long names as GNU "L" entries
  Pax,  // long or non-ASCII names as PAX path records
};

// A zstd-compressed tar stream written by libarchive.
std::string make_tar_zst(const std::vector<TarEntry>& entries, TarFlavor flavor = TarFlavor::Pax);

// ---- one instance's pack on the fake backend ----

// Routes of one instance:
//   GET  /api/launcher/instances/{id}/manifest
//   GET  /api/launcher/instances/{id}/files/{path}   (Range served)
//   POST /api/launcher/instances/{id}/files-batch    (zstd tar stream)
//   GET  /cdn/{prefix}/{path}                         (when a CDN is used)
// Every answer can be altered per path through `fault_next`.
class PackServer {
 public:
  enum class Source { Backend, Cdn, Batch };

  PackServer(FakeBackend& backend, std::string instance_id, std::vector<PackFileSpec> files,
             ManifestOptions options = {});

  const std::string& instance_id() const { return instance_id_; }
  const std::vector<PackFileSpec>& files() const { return files_; }
  std::string manifest() const;
  std::uint64_t total_bytes() const;

  // "{base}/cdn" with prefix `prefix` written into the manifest; files are
  // then served under /cdn/{prefix}/ (or /cdn/{id}/ when prefix is empty).
  void use_cdn(const std::string& prefix);

  // Serves this manifest text from now on.
  void set_manifest(std::string json);
  // Replaces the content served for `path` (the manifest keeps its digest).
  void serve_content(const std::string& path, std::string data);
  // The batch answers this path with a type "2" entry.
  void batch_missing(const std::string& path);
  // The batch leaves this path out silently.
  void batch_withhold(const std::string& path);
  // Entries added to every batch stream after the requested ones.
  void batch_extra(std::vector<TarEntry> entries);
  void batch_flavor(TarFlavor flavor);
  // Batch bodies cut to this many compressed bytes.
  void batch_truncate(std::size_t bytes);

  // The next `times` answers for `path` from `source` are passed through
  // `change` before they are sent.
  void fault_next(Source source, const std::string& path, std::function<void(Answer&)> change, int times = 1);

  // Paths requested per source, in arrival order (batch: every listed path).
  std::vector<std::string> requested(Source source) const;
  std::size_t batch_requests() const;

 private:
  struct State;
  FakeBackend& backend_;
  std::string instance_id_;
  std::vector<PackFileSpec> files_;
  ManifestOptions options_;
  std::shared_ptr<State> state_;
};

// ---- Java runtimes ----

// Serves /api/launcher/runtime/{tag}.zip and /api/launcher/runtime/{tag}.sha256
// (the digest text of `zip_bytes` unless `digest_text` is given).
void route_runtime_archive(FakeBackend& backend, const std::string& tag, std::string zip_bytes,
                           std::optional<std::string> digest_text = std::nullopt);

}  // namespace ozo::test
