// Verification of a synced pack against its manifest before a launch.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/repaint.h"
#include "sync/manifest.h"

namespace ozo {

struct BadFile {
  std::string path;      // as the manifest writes it
  std::string expected;  // manifest digest, or "{sha256} ({size}B)" for a size mismatch
  std::string actual;    // computed digest or a marker ("<missing>", ...)

  bool operator==(const BadFile&) const = default;
};

// Empty: every file is intact. Not in manifest order when workers ran.
struct VerifyReport {
  std::vector<BadFile> bad_files;

  bool empty() const { return bad_files.empty(); }
  bool operator==(const VerifyReport&) const = default;
};

// One file: nothing when intact. Streams the file through SHA-256.
std::optional<BadFile> verify_pack_file(const std::filesystem::path& pack_dir, const ManifestFile& file);

// Files start, start + stride, ... in ascending order.
std::vector<BadFile> verify_pack_worker(const std::vector<ManifestFile>& files, const std::filesystem::path& pack_dir,
                                        std::size_t start, std::size_t stride);

// min(processors, 8); 4 when the count is unknown (0).
unsigned verify_worker_count(unsigned processors);

// The whole check: sequential below 64 files or with one worker, else the
// worker lists in worker order. `processors` is the logical processor count.
VerifyReport verify_pack(const std::filesystem::path& pack_dir, const std::vector<ManifestFile>& files,
                         unsigned processors);

// Body of thread "ozo-pack-verify": verifies, sends one report, repaints.
void verify_pack_parallel(Sender<VerifyReport> tx, std::filesystem::path pack_dir, Manifest manifest,
                          RepaintHandle repaint);

// Starts "ozo-pack-verify"; false when the thread could not start.
bool start_pack_verify(Sender<VerifyReport> tx, std::filesystem::path pack_dir, Manifest manifest,
                       RepaintHandle repaint);

}  // namespace ozo
