// SHA-256 as the launcher compares it: 64 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace ozo {

// An incremental digest: update() any number of times, then hex() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything so far; "" when the library failed, which
  // never equals a listed digest.
  std::string hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
  bool failed_ = false;
};

// The digest of `bytes` in one call.
std::string sha256_hex(std::string_view bytes);

// Two digests are the same when they are equal ignoring ASCII case.
bool sha256_equal(std::string_view a, std::string_view b);

}  // namespace ozo
