/*
 * Feeds bytes to OpenSSL's EVP digest and renders the 32-byte result as text. A failure at any
 * step sets a flag that stays set, so later updates do nothing and hex returns an empty string.
 */
#include "core/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace ozo {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (!failed_ && size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) failed_ = true;
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (failed_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1 || len != 32) {
    // Empties OpenSSL's per-thread error queue, so a later call on this thread does not report
    // this failure as its own.
    ERR_clear_error();
    failed_ = true;
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first: a byte 0xA7 at i = 1 puts 'a' in out[2] and '7' in out[3].
    out[2 * i] = kDigits[md[i] >> 4];
    out[2 * i + 1] = kDigits[md[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hex();
}

bool sha256_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace ozo
