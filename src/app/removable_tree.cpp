#include "app/removable_tree.h"

#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// True for a plain folder (not a link to one), which it opens to the owner.
bool open_folder(const fs::path& p) {
  auto st = file_status(p, false);
  if (!st || !st->directory()) return false;
  if ((st->mode & 0700) != 0700) (void)set_file_mode(p, st->mode | 0700);
  return true;
}

}  // namespace

void make_tree_removable(const fs::path& root) {
  if (!open_folder(root)) return;
  // A folder is visited, and so opened, before it is listed.
  walk_tree(root, [](const DirEntry& e) {
    if (e.kind == FileKind::Directory) (void)open_folder(e.path);
  });
}

}  // namespace ozo
