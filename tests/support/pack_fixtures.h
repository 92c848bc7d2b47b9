// Deterministic packs for tests and benchmarks: N files with a chosen size
// mix, content derived from (seed, index), written to a folder together with
// the manifest that describes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/manifest.h"

namespace ozo::test {

struct PackOptions {
  std::size_t file_count = 10;
  // Sizes are drawn per file: a file is large with probability
  // large_permille / 1000, and its size lies uniformly in the chosen range.
  std::uint64_t small_min = 1;
  std::uint64_t small_max = 64 * 1024;
  std::uint64_t large_min = 512 * 1024;
  std::uint64_t large_max = 4 * 1024 * 1024;
  unsigned large_permille = 0;
  std::uint64_t seed = 1;
  // One file in this many lands under config/ (a mutable path); 0: none.
  std::size_t config_every = 0;

  std::string mc_version = "1.21.1";
  std::string loader_type = "fabric";
  std::string loader_version = "0.16.0";

  // About 2,000 files and 1 GiB: mostly small files and some large ones.
  static PackOptions benchmark();
};

struct GeneratedPack {
  Manifest manifest;
  std::string manifest_json;
  std::uint64_t total_bytes = 0;
};

// The bytes of file `index` of a pack (same seed, same bytes, always).
std::string pack_file_content(std::uint64_t seed, std::size_t index, std::uint64_t size);

// Fills `out` with the bytes of file `index` from `offset` on; lets large
// files be produced piecewise.
void fill_pack_bytes(std::uint64_t seed, std::size_t index, std::uint64_t offset, char* out, std::size_t len);

// The manifest of the pack, without writing anything.
GeneratedPack describe_pack(const PackOptions& options);

// Writes every file under `root` (at its manifest path) and returns the pack.
GeneratedPack generate_pack(const std::filesystem::path& root, const PackOptions& options);

// A file entry for bytes given in the test itself.
ManifestFile manifest_file_for(std::string path, std::string_view content);

// Manifest JSON in its object form (keys in declaration order).
std::string manifest_to_json(const Manifest& manifest);

// Writes `content` to `root/rel`, creating folders.
void write_test_file(const std::filesystem::path& root, const std::string& rel, std::string_view content);

}  // namespace ozo::test
