// Entry names of archives as UTF-8 text. libarchive on Windows would decode
// names without a charset mark in the ANSI or OEM code page, and its UTF-8
// accessor goes through the ANSI code page there (Cyrillic and emoji become
// "?"); the wide accessor keeps them.
#pragma once

#include <optional>
#include <string>

struct archive;
struct archive_entry;

namespace ozo {

// Before opening: names in the archive are taken as UTF-8.
void prepare_archive_names(archive* reader);

// The entry's name as UTF-8 (where the archive holds other bytes, those
// bytes: check them); nothing when it has none.
std::optional<std::string> archive_entry_name(archive_entry* entry);

}  // namespace ozo
