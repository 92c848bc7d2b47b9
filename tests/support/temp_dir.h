#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace ozo::test {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "ozo-test") {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix + "-";
      for (int i = 0; i < 8; ++i) name += letters[rng() % letters.size()];
      std::error_code ec;
      // create_directory is false when the name is taken: only a new folder is ours.
      if (std::filesystem::create_directory(base / name, ec) && !ec) {
        path_ = base / name;
        return;
      }
    }
    std::abort();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // Not std::filesystem::remove_all: on Windows it lists a folder again
    // and again while a file inside is still open somewhere.
    (void)remove_recursive(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace ozo::test
