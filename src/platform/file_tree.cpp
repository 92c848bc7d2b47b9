#include <cerrno>

#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

int make_directories(const fs::path& path) {
  if (path.empty()) return ENOENT;
  auto st = file_status(path);
  if (st) return st->directory() ? 0 : EEXIST;
  if (st.error() != ENOENT) return st.error();
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path)
    if (int e = make_directories(parent)) return e;
  const int e = make_directory(path);
  // Made meanwhile by someone else.
  if (e == EEXIST)
    if (auto again = file_status(path); again && again->directory()) return 0;
  return e;
}

void walk_tree(const fs::path& dir, const std::function<void(const DirEntry&)>& visit) {
  auto names = list_directory(dir);
  if (!names) return;
  for (const DirEntry& entry : *names) {
    visit(entry);
    if (entry.kind == FileKind::Directory) walk_tree(entry.path, visit);
  }
}

int remove_recursive(const fs::path& path) {
  auto st = file_status(path, false);
  if (!st) return st.error() == ENOENT ? 0 : st.error();
  if (!st->directory()) {
    const int e = remove_file(path);
    return e == ENOENT ? 0 : e;
  }
  // A folder without the owner's write or search bit would stop the removal
  // half way (on Windows folders have no such bits).
  if ((st->mode & 0700) != 0700) (void)set_file_mode(path, st->mode | 0700);
  // The names first, then the removals: a folder is never listed again.
  auto names = list_directory(path);
  int first = names ? 0 : names.error();
  if (names)
    for (const DirEntry& name : *names) {
      const int e = remove_recursive(name.path);
      if (first == 0) first = e;
    }
  if (int e = remove_directory(path); e != 0 && e != ENOENT && first == 0) first = e;
  return first;
}

}  // namespace ozo
