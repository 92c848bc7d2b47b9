#pragma once

#include <filesystem>
#include <string>

namespace ozo::test {

// A path below `base` that is more than 300 characters long by itself, in
// names of 40 characters each (Windows' old limit was 260 for the whole path).
inline std::filesystem::path long_folder(const std::filesystem::path& base) {
  std::filesystem::path p = base;
  for (char c = 'a'; c < 'a' + 8; ++c) p /= std::string(39, c) + "_";
  return p;
}

}  // namespace ozo::test
