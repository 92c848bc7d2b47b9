#include <archive.h>
#include <archive_entry.h>

#include "platform/archive_names.h"

namespace ozo {

// Names stay the bytes they are; the locale is UTF-8.
void prepare_archive_names(archive*) {}

std::optional<std::string> archive_entry_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
  if (const char* raw = archive_entry_pathname(entry)) return std::string(raw);
  return std::nullopt;
}

}  // namespace ozo
