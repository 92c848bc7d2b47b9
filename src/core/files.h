// Whole-file reads and writes that never leave a half-written target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/utf8_text.h"  // is_valid_utf8, for the many readers of file names and texts

namespace ozo {

namespace fs = std::filesystem;

// Writes `bytes` to a fresh temporary file beside `target` (created with
// O_EXCL, so never through a planted link), fsyncs it, gives it `mode` and
// renames it over `target` in one step (written per system in platform/). The target is untouched on failure
// and the temporary file is removed. The parent folder must exist.
Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, unsigned mode = 0644);

// Removes what write_file_atomic calls cut short left beside `target` (its
// temporary files, "<name>.tmp-..."). For a start, before anything writes
// `target` again.
void remove_atomic_write_leftovers(const fs::path& target);

// Reads a whole regular file (written per system in platform/).
Result<std::string> read_file(const fs::path& path);

// A path's name as UTF-8 text (on Windows converted from the wide native
// name), and back. On Linux both keep the bytes as they are.
std::string path_utf8(const fs::path& path);
fs::path path_from_utf8(std::string_view text);

// Text of an errno value, e.g. "No such file or directory".
std::string errno_text(int err);

}  // namespace ozo
