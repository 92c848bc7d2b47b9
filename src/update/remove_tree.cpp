#include "update/remove_tree.h"

#include <system_error>
#include <vector>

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

void remove_tree(const fs::path& root) {
  if (!open_folder(root)) return;
  // Depth first by hand: a folder is opened only after its own bits allow it.
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (open_folder(it->path())) folders.push_back(it->path());
  }
}

}  // namespace ozo
