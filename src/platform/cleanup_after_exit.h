// Removing what this process cannot remove while it runs (its own files,
// open in it), once it has ended.
#pragma once

#include <filesystem>
#include <vector>

namespace ozo {

// Starts, detached, a small script that waits for this process to end, then
// removes `leftovers` with everything in them and finally `root` when that
// leaves it empty. Paths reach the script outside its text, so no name can
// change what it runs. A failure to start is ignored: the leftovers stay.
void remove_after_exit(const std::vector<std::filesystem::path>& leftovers, const std::filesystem::path& root);

}  // namespace ozo
