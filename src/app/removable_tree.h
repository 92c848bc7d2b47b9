// Makes a folder removable before a recursive delete. On this system a file
// is unlinked whatever its own bits; what stops a delete half way is a
// folder without the owner's write or search bit.
#pragma once

#include <filesystem>

namespace ozo {

// Gives the owner read, write and search access to `root` and every folder
// below it. Descends into plain folders only, never through a symbolic link;
// entries that cannot be read are skipped and failures are ignored. Files
// keep their bits: a hard-linked file shares them with its other names (a
// read-only pool entry stays read-only). Removes nothing: the caller deletes
// the tree afterwards.
void make_tree_removable(const std::filesystem::path& root);

}  // namespace ozo
