/*
 * Has libarchive take unmarked entry names as UTF-8, then reads them through the wide accessor and
 * converts them back to UTF-8.
 */
#include <archive.h>
#include <archive_entry.h>

#include "platform/archive_names.h"
#include "platform/win_text.h"

namespace ozo {

void prepare_archive_names(archive* reader) { (void)archive_read_set_options(reader, "hdrcharset=UTF-8"); }

std::optional<std::string> archive_entry_name(archive_entry* entry) {
  if (const wchar_t* wide = archive_entry_pathname_w(entry)) return win::narrow(wide);
  return std::nullopt;
}

}  // namespace ozo
