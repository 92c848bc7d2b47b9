/*
 * Builds what an updater test needs: binary patches, Ed25519 signatures, feed entries and the HTTP
 * route that serves a feed. Patches and keys take one of two paths, chosen at run time by
 * have_tool: a host program that exchanges files in the caller's work directory, or bzip2 and
 * OpenSSL calls in memory. A key is generated first, since signed_entry signs through it; the
 * entries then go to feed_json, and its text to route_release_feeds.
 */
#include "support/release_fixtures.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "update/bsdiff_craft.h"
#include "core/sha256.h"

namespace ozo::test {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

std::string bz2(std::string_view raw) {
  // bzip2 asks for room of one percent over the input plus 600 bytes; the extra 100 covers the
  // division rounding down. For 4096 bytes cap is 4096 + 40 + 700 = 4836. The call then overwrites
  // cap with the length really used.
  unsigned int cap = static_cast<unsigned int>(raw.size() + raw.size() / 100 + 700);
  std::string out(cap, '\0');
  std::string in(raw);
  if (BZ2_bzBuffToBuffCompress(out.data(), &cap, in.data(), static_cast<unsigned>(in.size()), 9, 0, 0) != BZ_OK)
    std::abort();
  out.resize(cap);
  return out;
}

namespace {
// One counter serves all stems, so names may run bsdiff-0, signed-1, bsdiff-2. It restarts with
// the process, so two processes must not share a work directory.
std::string unique_name(std::string_view stem) {
  static std::atomic<int> counter{0};
  return std::string(stem) + "-" + std::to_string(counter++);
}
}  // namespace

namespace {

// A valid BSDIFF40 patch made here, for systems without the bsdiff tool: it
// walks the new file in blocks, each one added to the old bytes at the same
// place (so equal stretches become zero differences) and, past the old
// file's end, copied as extra bytes.
std::string plain_bsdiff(std::string_view old_bytes, std::string_view new_bytes) {
  constexpr std::size_t kBlock = 4096;
  std::string ctrl, diff, extra;
  for (std::size_t at = 0; at < new_bytes.size(); at += kBlock) {
    // With 5000 old and 10000 new bytes the blocks are 4096 added; 904 added and 3192 extra; then
    // 1808 extra. The test on at keeps the unsigned subtraction from wrapping once the old file
    // has ended.
    const std::size_t n = std::min(kBlock, new_bytes.size() - at);
    const std::size_t add = at < old_bytes.size() ? std::min(n, old_bytes.size() - at) : 0;
    // Differences wrap modulo 256, and applying the patch adds them back the same way: old 250 and
    // new 4 store 10.
    for (std::size_t i = 0; i < add; ++i)
      diff.push_back(static_cast<char>(static_cast<unsigned char>(new_bytes[at + i]) -
                                       static_cast<unsigned char>(old_bytes[at + i])));
    extra.append(new_bytes.substr(at + add, n - add));
    // A block with extra bytes lies past the old end, so no seek is needed.
    ctrl += offset_bytes(static_cast<std::int64_t>(add)) + offset_bytes(static_cast<std::int64_t>(n - add)) +
            offset_bytes(0);
  }
  const std::string c = bz2(ctrl), d = bz2(diff), e = bz2(extra);
  // The header holds the compressed sizes of the control and diff blocks, then the unpacked size
  // of the new file. The extra block has no size of its own: it runs to the end of the patch.
  return "BSDIFF40" + offset_bytes(static_cast<std::int64_t>(c.size())) +
         offset_bytes(static_cast<std::int64_t>(d.size())) +
         offset_bytes(static_cast<std::int64_t>(new_bytes.size())) + c + d + e;
}

struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

std::optional<std::string> make_bsdiff(const fs::path& work_dir, std::string_view old_bytes,
                                       std::string_view new_bytes) {
  if (!have_tool("bsdiff")) return plain_bsdiff(old_bytes, new_bytes);
  std::string name = unique_name("bsdiff");
  fs::path old_p = work_dir / (name + ".old");
  fs::path new_p = work_dir / (name + ".new");
  fs::path patch_p = work_dir / (name + ".patch");
  write_bytes(old_p, old_bytes);
  write_bytes(new_p, new_bytes);
  // The patch is read only after exit code 0, so a failed run can't return a partial file. The
  // files stay in work_dir, for the caller to remove.
  if (run_tool({"bsdiff", old_p.string(), new_p.string(), patch_p.string()}) != 0) return std::nullopt;
  return read_bytes(patch_p);
}

std::optional<SigningKey> SigningKey::generate(const fs::path& work_dir) {
  // A generated key has just one of raw_private_ and pem_ filled, and sign_hex picks its path by
  // that.
  SigningKey key;
  key.dir_ = work_dir;
  if (!have_tool("openssl")) {
    // No command-line peer on this system: the key is made by the library.
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                   EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return std::nullopt;
    std::unique_ptr<EVP_PKEY, FreeKey> pkey(raw);
    std::string priv(32, '\0'), pub(32, '\0');
    std::size_t priv_len = priv.size(), pub_len = pub.size();
    if (EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(priv.data()), &priv_len) != 1 ||
        EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(pub.data()), &pub_len) != 1)
      return std::nullopt;
    key.raw_private_ = priv;
    key.public_hex_ = to_hex(pub);
    return key;
  }
  key.pem_ = work_dir / (unique_name("ed25519") + ".pem");
  if (run_tool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.pem_.string()}) != 0) return std::nullopt;
  fs::path der = key.pem_.string() + ".pub.der";
  if (run_tool({"openssl", "pkey", "-in", key.pem_.string(), "-pubout", "-outform", "DER", "-out", der.string()}) != 0)
    return std::nullopt;
  std::string spki = read_bytes(der);
  if (spki.size() < 32) return std::nullopt;
  // The DER form of an Ed25519 public key is 44 bytes, a 12-byte header and then the key itself,
  // so the last 32 bytes are the key and become 64 hex digits.
  key.public_hex_ = to_hex(std::string_view(spki).substr(spki.size() - 32));
  return key;
}

// A signing failure on either path comes back as an empty string, so callers that need a signature
// must check for it.
std::string SigningKey::sign_hex(std::string_view bytes) const {
  if (!raw_private_.empty()) {
    std::unique_ptr<EVP_PKEY, FreeKey> pkey(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw_private_.data()), raw_private_.size()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    // Ed25519 does its own hashing, so no digest is named, and the message has to be passed in one
    // call rather than in pieces.
    if (!pkey || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
      return {};
    sig.resize(len);
    return to_hex(sig);
  }
  std::string name = unique_name("signed");
  fs::path in = dir_ / (name + ".bin");
  fs::path out = dir_ / (name + ".sig");
  write_bytes(in, bytes);
  if (run_tool({"openssl", "pkeyutl", "-sign", "-inkey", pem_.string(), "-rawin", "-in", in.string(), "-out",
                out.string()}) != 0)
    return {};
  return to_hex(read_bytes(out));
}

ReleaseEntry signed_entry(const SigningKey& key, const std::string& version, std::string_view bytes,
                          const std::string& url) {
  ReleaseEntry e;
  e.version = version;
  e.url = url;
  e.sha256 = sha256_hex(bytes);
  e.size = bytes.size();
  e.sig = key.sign_hex(bytes);
  return e;
}

std::string feed_json(const std::string& latest, const std::vector<ReleaseEntry>& versions) {
  nlohmann::ordered_json doc;
  doc["latest"] = latest;
  doc["versions"] = nlohmann::ordered_json::array();
  for (const auto& e : versions) {
    // The deltas array is created even when it stays empty, so readers find the key in every
    // version entry.
    nlohmann::ordered_json v = {{"version", e.version}, {"url", e.url}, {"sha256", e.sha256},
                                {"size", e.size},       {"sig", e.sig}, {"deltas", nlohmann::ordered_json::array()}};
    for (const auto& d : e.deltas)
      v["deltas"].push_back({{"from", d.from}, {"url", d.url}, {"sha256", d.sha256}, {"size", d.size}});
    doc["versions"].push_back(v);
  }
  return doc.dump();
}

void route_release_feeds(FakeBackend& backend, std::map<std::string, std::string> feed_by_channel) {
  // The handler owns the map, because requests arrive after this function has returned.
  backend.route("GET", "/api/launcher/releases", [feeds = std::move(feed_by_channel)](const RecordedRequest& r) {
    for (const auto& [channel, json] : feeds) {
      if (r.query == "channel=" + channel) return Answer::json(200, json);
    }
    return Answer::text(404, "no such channel");
  });
}

}  // namespace ozo::test
