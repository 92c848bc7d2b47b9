/*
 * Accepts a release build after two gates over the same bytes: the SHA-256 from the feed entry,
 * then the Ed25519 signature. The first failure returns at once, so success is reached at the last
 * statement of verify_release alone. Signature and key texts go through decode_hex, which fixes
 * their length before OpenSSL sees them. OpenSSL keeps its errors in a queue per thread, so that
 * queue is emptied around the calls.
 */
#include "update/verify.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "update/text.h"

namespace ozo {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::size_t N>
Result<std::array<unsigned char, N>> decode_hex(std::string_view hex) {
  // The exact length keeps both reads in the loop, 2 * i and 2 * i + 1, inside the text.
  if (hex.size() != 2 * N)
    return fail("expected " + std::to_string(2 * N) + " hex chars, got " + std::to_string(hex.size()));
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    // Names the first bad character of the pair: for "0g" the high digit is valid, so offset 1 is
    // reported.
    if (hi < 0 || lo < 0) return fail("invalid hex character at offset " + std::to_string(hi < 0 ? 2 * i : 2 * i + 1));
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

// Takes the oldest queued error and drops the rest. A plain mismatch can leave the queue empty,
// hence the text for code 0.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "signature does not match";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<void> verify_release(std::string_view bytes, const ReleaseEntry& entry, std::string_view pubkey_hex) {
  std::string got = sha256_hex(bytes);
  std::string_view want = trim_blanks(entry.sha256);
  // An empty digest is refused before the comparison, so it can never match an empty feed value.
  if (got.empty() || !sha256_equal(got, want))
    return fail("sha256 mismatch (got " + got + ", want " + std::string(want) + ")");

  std::string_view sig_hex = trim_blanks(entry.sig);
  if (sig_hex.size() != 128) return fail("sig: expected 128 hex chars, got " + std::to_string(sig_hex.size()));
  auto sig = decode_hex<64>(sig_hex);
  if (!sig) return fail(std::move(sig.error()).context("decode sig hex"));

  auto key = decode_hex<32>(trim_blanks(pubkey_hex));
  if (!key) return fail(std::move(key.error()).context("invalid embedded updater pubkey"));
  // Errors left by earlier OpenSSL work on this thread would otherwise be reported as the cause of
  // a failure here.
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  if (!pkey) return fail(Error(openssl_error_text()).context("invalid embedded updater pubkey"));

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return fail("Ed25519 verification FAILED: " + openssl_error_text());
  int rc = EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so the test
  // is for exactly 1.
  if (rc != 1) return fail("Ed25519 verification FAILED: " + openssl_error_text());
  ERR_clear_error();
  return {};
}

}  // namespace ozo
