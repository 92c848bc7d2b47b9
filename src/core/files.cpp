/*
 * Portable file helpers: errno texts, conversion between paths and UTF-8, and the sweep of
 * leftover temporary files, which compares names in their UTF-8 form.
 */
#include "core/files.h"

#include <cstring>
#include <system_error>
#include <vector>

namespace ozo {

std::string errno_text(int err) { return std::strerror(err); }

void remove_atomic_write_leftovers(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = path_utf8(target.filename()) + ".tmp-";
  // Matches are collected first and removed afterwards, so the directory does not change while it
  // is being iterated.
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // symlink_status does not follow links, so a link with a matching name stays.
    if (path_utf8(it->path().filename()).starts_with(prefix) && it->symlink_status(kind).type() == fs::file_type::regular)
      found.push_back(it->path());
  }
  for (const auto& p : found) fs::remove(p, ec);
}

std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

}  // namespace ozo
