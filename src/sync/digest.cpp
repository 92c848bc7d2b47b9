#include "sync/digest.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>

#include "core/files.h"
#include "platform/file.h"

namespace ozo {

namespace {

std::atomic<std::uint64_t> g_files_hashed{0};

constexpr std::size_t kPiece = 65536;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::expected<FileDigest, FileDigestError> hash_file(const std::filesystem::path& path) {
  g_files_hashed.fetch_add(1, std::memory_order_relaxed);
  auto sys = [](bool at_open, int err) {
    return std::unexpected(FileDigestError{at_open, std::error_code(err, std::generic_category())});
  };
  auto file = File::open(path);
  if (!file) return sys(true, file.error());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return sys(false, ENOMEM);
  // Heap buffer: called from many worker threads with small stacks.
  auto buf = std::make_unique<std::array<unsigned char, kPiece>>();
  std::uint64_t total = 0;
  for (;;) {
    auto n = file->read(buf->data(), buf->size());
    if (!n) return sys(false, n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf->data(), *n);
    total += *n;
  }
  file->close();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 0xF]);
  }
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

bool sha256_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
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
