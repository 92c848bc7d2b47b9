/*
 * Builds repeatable file packs in which sizes and bytes are computed by hashing the seed with the
 * file's index, so equal options give equal packs. One builder serves both public entry points:
 * with a null root it only describes the pack, with a root it also writes the files. For each file
 * it draws a size, makes a path, produces the bytes and records their SHA-256 in the manifest. The
 * manifest is turned into JSON last, once its file list is complete.
 */
#include "support/pack_fixtures.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/json.h"
#include "sync/digest.h"
#include "core/sha256.h"

namespace ozo::test {

namespace fs = std::filesystem;

namespace {

// Relies on unsigned 64-bit wraparound. The constant is added first, so an input of 0 is mixed too
// instead of staying 0.
std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The salt gives each decision about a file its own value: build uses 1 for large or small, 2 for
// a large size and 3 for a small one. Changing the small range therefore leaves the choice of
// large files as it was.
std::uint64_t draw(std::uint64_t seed, std::size_t index, std::uint64_t salt) {
  return splitmix(seed * 0x100000001B3ull ^ splitmix(index * 31 + salt));
}

std::uint64_t in_range(std::uint64_t r, std::uint64_t lo, std::uint64_t hi) {
  // Both ends are included: r = 7 in 1..3 gives 1 + 7 % 3 = 2. An empty or reversed range yields
  // lo.
  if (hi <= lo) return lo;
  return lo + r % (hi - lo + 1);
}

std::string file_path(const PackOptions& o, std::size_t i) {
  char name[64];
  // With config_every = 50 this picks i = 49, 99, 149 and so on. A value of 0 stops at the first
  // test, before it could be used as a divisor.
  if (o.config_every && i % o.config_every == o.config_every - 1) {
    std::snprintf(name, sizeof name, "config/mod-%05zu.toml", i);
  } else {
    // The index in the name keeps paths unique, while i % 37 spreads the files over at most 37
    // folders.
    std::snprintf(name, sizeof name, "mods/group-%02zu/file-%05zu.jar", i % 37, i);
  }
  return name;
}

}  // namespace

PackOptions PackOptions::benchmark() {
  PackOptions o;
  o.file_count = 2000;
  o.small_min = 512;
  o.small_max = 200 * 1024;
  o.large_min = 4 * 1024 * 1024;
  o.large_max = 36 * 1024 * 1024;
  o.large_permille = 18;  // about 36 large files, ~0.75 GiB of the total
  o.seed = 2026;
  o.config_every = 50;
  return o;
}

void fill_pack_bytes(std::uint64_t seed, std::size_t index, std::uint64_t offset, char* out, std::size_t len) {
  // Each 8-byte word is a function of its position, so any range can be
  // produced on its own.
  const std::uint64_t base = splitmix(seed ^ (index * 0xD6E8FEB86659FD93ull));
  // An offset of 13 starts in word 1 with 5 bytes skipped, so the output matches what a fill from
  // 0 would hold at byte 13.
  std::uint64_t word_index = offset / 8;
  std::size_t skip = offset % 8;
  std::size_t done = 0;
  while (done < len) {
    std::uint64_t w = splitmix(base + word_index);
    const char* b = reinterpret_cast<const char*>(&w);
    for (std::size_t k = skip; k < 8 && done < len; ++k) out[done++] = b[k];
    // Only the first word can start in its middle; later words are copied from their first byte.
    skip = 0;
    ++word_index;
  }
}

std::string pack_file_content(std::uint64_t seed, std::size_t index, std::uint64_t size) {
  std::string s(size, '\0');
  fill_pack_bytes(seed, index, 0, s.data(), s.size());
  return s;
}

static GeneratedPack build(const PackOptions& o, const fs::path* root) {
  GeneratedPack pack;
  pack.manifest.version = "gen-" + std::to_string(o.seed);
  pack.manifest.mc_version = o.mc_version;
  pack.manifest.loader = {o.loader_type, o.loader_version, std::nullopt};
  pack.manifest.main_class = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  pack.manifest.files.reserve(o.file_count);
  auto buf = std::make_unique<char[]>(1 << 20);
  for (std::size_t i = 0; i < o.file_count; ++i) {
    // A large_permille of 18 accepts the remainders 0 to 17; 0 accepts none.
    bool large = draw(o.seed, i, 1) % 1000 < o.large_permille;
    std::uint64_t size =
        large ? in_range(draw(o.seed, i, 2), o.large_min, o.large_max) : in_range(draw(o.seed, i, 3), o.small_min, o.small_max);
    ManifestFile f;
    f.path = file_path(o, i);
    f.size = size;
    // Digest computed piecewise so a 1 GiB pack never sits in memory.
    std::optional<std::ofstream> out;
    if (root) {
      fs::path p = *root / f.path;
      fs::create_directories(p.parent_path());
      out.emplace(p, std::ios::binary | std::ios::trunc);
      if (!*out) throw std::runtime_error("cannot write " + p.string());
    }
    std::string all;
    // A description has no file to hash afterwards, so its content is built in memory whatever the
    // size.
    if (!root || size <= (1u << 20)) {
      all = pack_file_content(o.seed, i, size);
      if (out) out->write(all.data(), static_cast<std::streamsize>(all.size()));
      f.sha256 = sha256_hex(all);
    } else {
      // A file of 2.5 MiB is written as pieces of 1, 1 and 0.5 MiB.
      for (std::uint64_t off = 0; off < size; off += (1u << 20)) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1u << 20, size - off));
        fill_pack_bytes(o.seed, i, off, buf.get(), n);
        out->write(buf.get(), static_cast<std::streamsize>(n));
      }
    }
    if (out) {
      // Closing flushes the buffered bytes, so a late write error shows in the stream state here,
      // and the file is whole before it is hashed below.
      out->close();
      if (!*out) throw std::runtime_error("cannot write " + (*root / f.path).string());
    }
    // The digest is still empty only for files written in pieces, which are hashed from disk.
    if (f.sha256.empty()) f.sha256 = *file_sha256_hex(*root / f.path);
    pack.total_bytes += size;
    pack.manifest.files.push_back(std::move(f));
  }
  pack.manifest_json = manifest_to_json(pack.manifest);
  return pack;
}

GeneratedPack describe_pack(const PackOptions& options) { return build(options, nullptr); }

GeneratedPack generate_pack(const fs::path& root, const PackOptions& options) { return build(options, &root); }

ManifestFile manifest_file_for(std::string path, std::string_view content) {
  return ManifestFile{std::move(path), sha256_hex(content), content.size(), ""};
}

std::string manifest_to_json(const Manifest& m) {
  nlohmann::ordered_json loader = {{"type", m.loader.type}, {"version", m.loader.version}};
  // The key is left out, not written as null, when no Java version is set.
  if (m.loader.java_major) loader["java_major"] = *m.loader.java_major;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : m.files)
    files.push_back({{"path", f.path}, {"sha256", f.sha256}, {"size", f.size}, {"category", f.category}});
  nlohmann::ordered_json j = {{"version", m.version},         {"mc_version", m.mc_version},
                              {"loader", loader},             {"files", files},
                              {"main_class", m.main_class},   {"minecraft_args", m.minecraft_args},
                              {"cdn_url", m.cdn_url},         {"cdn_path_prefix", m.cdn_path_prefix}};
  return *json::dump_compact(j);
}

void write_test_file(const fs::path& root, const std::string& rel, std::string_view content) {
  fs::path p = root / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace ozo::test
