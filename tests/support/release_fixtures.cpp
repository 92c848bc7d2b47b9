#include "support/release_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "update/verify.h"

extern char** environ;

namespace ozo::test {

namespace fs = std::filesystem;

int run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (!dir.empty() && ::access((fs::path(dir) / std::string(name)).c_str(), X_OK) == 0) return true;
  }
  return false;
}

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

namespace {
std::string unique_name(std::string_view stem) {
  static std::atomic<int> counter{0};
  return std::string(stem) + "-" + std::to_string(counter++);
}
}  // namespace

std::optional<std::string> make_bsdiff(const fs::path& work_dir, std::string_view old_bytes,
                                       std::string_view new_bytes) {
  std::string name = unique_name("bsdiff");
  fs::path old_p = work_dir / (name + ".old");
  fs::path new_p = work_dir / (name + ".new");
  fs::path patch_p = work_dir / (name + ".patch");
  write_bytes(old_p, old_bytes);
  write_bytes(new_p, new_bytes);
  if (run_tool({"bsdiff", old_p.string(), new_p.string(), patch_p.string()}) != 0) return std::nullopt;
  return read_bytes(patch_p);
}

std::optional<SigningKey> SigningKey::generate(const fs::path& work_dir) {
  SigningKey key;
  key.dir_ = work_dir;
  key.pem_ = work_dir / (unique_name("ed25519") + ".pem");
  if (run_tool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.pem_.string()}) != 0) return std::nullopt;
  fs::path der = key.pem_.string() + ".pub.der";
  if (run_tool({"openssl", "pkey", "-in", key.pem_.string(), "-pubout", "-outform", "DER", "-out", der.string()}) != 0)
    return std::nullopt;
  std::string spki = read_bytes(der);
  if (spki.size() < 32) return std::nullopt;
  key.public_hex_ = to_hex(std::string_view(spki).substr(spki.size() - 32));
  return key;
}

std::string SigningKey::sign_hex(std::string_view bytes) const {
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
    nlohmann::ordered_json v = {{"version", e.version}, {"url", e.url}, {"sha256", e.sha256},
                                {"size", e.size},       {"sig", e.sig}, {"deltas", nlohmann::ordered_json::array()}};
    for (const auto& d : e.deltas)
      v["deltas"].push_back({{"from", d.from}, {"url", d.url}, {"sha256", d.sha256}, {"size", d.size}});
    doc["versions"].push_back(v);
  }
  return doc.dump();
}

void route_release_feeds(FakeBackend& backend, std::map<std::string, std::string> feed_by_channel) {
  backend.route("GET", "/api/launcher/releases", [feeds = std::move(feed_by_channel)](const RecordedRequest& r) {
    for (const auto& [channel, json] : feeds) {
      if (r.query == "channel=" + channel) return Answer::json(200, json);
    }
    return Answer::text(404, "no such channel");
  });
}

}  // namespace ozo::test
