// Release builds, bsdiff patches and Ed25519 signatures made at run time by
// the real command-line tools (Debian's bsdiff, openssl); where a system has
// neither (the Windows test program), by this file and the crypto library.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_backend.h"
#include "support/scoped_env.h"
#include "update/releases.h"

namespace ozo::test {

// Runs argv[0] (looked up in PATH) with no shell; its exit code, or -1.
// (host_tools_posix.cpp; the Windows test program uses no host tools.)
int run_tool(const std::vector<std::string>& argv);

// True when `name` is an executable in PATH.
bool have_tool(std::string_view name);

std::string read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, std::string_view bytes);

std::string to_hex(std::string_view bytes);

// Deterministic pseudo-random bytes.
std::string random_bytes(std::size_t n, unsigned seed);

// A patch from `old_bytes` to `new_bytes` made by `bsdiff` in `work_dir`
// (a plainer valid patch where there is no bsdiff); nothing when the tool
// failed.
std::optional<std::string> make_bsdiff(const std::filesystem::path& work_dir, std::string_view old_bytes,
                                       std::string_view new_bytes);

// An Ed25519 key made by `openssl genpkey`, kept as PEM in `work_dir` (made
// and kept in memory by the library where there is no openssl program).
class SigningKey {
 public:
  // Nothing when openssl is missing or failed.
  static std::optional<SigningKey> generate(const std::filesystem::path& work_dir);

  const std::string& public_hex() const { return public_hex_; }
  // 128 lower-case hex characters, from `openssl pkeyutl -sign -rawin`.
  std::string sign_hex(std::string_view bytes) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path pem_;
  std::string raw_private_;  // the key made by the library
  std::string public_hex_;
};

// A feed entry for `bytes` at `url`: its digest, size and a signature by
// `key`, no deltas.
ReleaseEntry signed_entry(const SigningKey& key, const std::string& version, std::string_view bytes,
                          const std::string& url);

// The JSON text of a feed.
std::string feed_json(const std::string& latest, const std::vector<ReleaseEntry>& versions);

// Serves GET /api/launcher/releases: the feed of the channel named by the
// query "channel=<name>", 404 for any other channel. Replaces earlier feeds.
void route_release_feeds(FakeBackend& backend, std::map<std::string, std::string> feed_by_channel);

}  // namespace ozo::test
