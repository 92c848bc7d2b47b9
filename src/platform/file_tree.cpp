#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

int errno_of(const std::error_code& ec) {
  const int e = ec.default_error_condition().value();
  return e != 0 ? e : EIO;
}

}  // namespace

int remove_recursive(const fs::path& path) {
  auto st = file_status(path, false);
  if (!st) return st.error() == ENOENT ? 0 : st.error();
  if (!st->directory()) {
    const int e = remove_file(path);
    return e == ENOENT ? 0 : e;
  }
  // The names first, then the removals: a folder is never listed again.
  std::vector<fs::path> names;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  int first = ec ? errno_of(ec) : 0;
  for (const fs::path& name : names) {
    const int e = remove_recursive(name);
    if (first == 0) first = e;
  }
  fs::remove(path, ec);
  if (ec && first == 0) first = errno_of(ec);
  return first;
}

}  // namespace ozo
