/*
 * Hashes a file in 64 KiB pieces and returns the digest with the number of bytes read. hash_file
 * does the reading; file_sha256_and_size turns its raw error code into a text with context, and
 * file_sha256_hex drops the size. The only shared state is an atomic counter.
 */
#include "sync/digest.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>

#include "core/files.h"
#include "platform/file.h"

namespace ozo {

namespace {

// Counts calls of hash_file, also those that fail. Relaxed order is enough because no other data
// depends on it.
std::atomic<std::uint64_t> g_files_hashed{0};

constexpr std::size_t kPiece = 65536;

}  // namespace

std::expected<FileDigest, FileDigestError> hash_file(const std::filesystem::path& path) {
  g_files_hashed.fetch_add(1, std::memory_order_relaxed);
  auto sys = [](bool at_open, int err) {
    return std::unexpected(FileDigestError{at_open, std::error_code(err, std::generic_category())});
  };
  auto file = File::open(path);
  if (!file) return sys(true, file.error());
  Sha256 sha;
  // Heap buffer: called from many worker threads with small stacks.
  auto buf = std::make_unique<std::array<unsigned char, kPiece>>();
  std::uint64_t total = 0;
  for (;;) {
    auto n = file->read(buf->data(), buf->size());
    if (!n) return sys(false, n.error());
    if (*n == 0) break;
    sha.update(buf->data(), *n);
    // The size comes from the bytes hashed, not from the file system, so it always belongs to this
    // digest.
    total += *n;
  }
  file->close();
  std::string hex = sha.hex();
  // An empty digest text is reported as a failure, so callers never compare against it.
  if (hex.empty()) return sys(false, ENOMEM);
  return FileDigest{std::move(hex), total};
}

std::uint64_t files_hashed() { return g_files_hashed.load(std::memory_order_relaxed); }

Result<FileDigest> file_sha256_and_size(const std::filesystem::path& path) {
  auto d = hash_file(path);
  if (!d) {
    Error e(errno_text(d.error().code.value()));
    return fail(d.error().at_open ? std::move(e).context("open " + path_utf8(path)) : std::move(e).context("read"));
  }
  return std::move(*d);
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  auto d = file_sha256_and_size(path);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::move(d->sha256);
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace ozo
