#include "app/open_url.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "platform/process.h"

namespace ozo {

namespace {

bool has_control_bytes(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// What reaches the opener starts with a scheme letter, "/" or a drive, so it
// can never be taken for one of its options.
Result<void> check_openable(std::string_view text) {
  if (has_control_bytes(text)) return fail("open_url: control characters in the address");
  if (!text.starts_with('/') && !path_from_utf8(text).is_absolute()) {
    if (!is_web_url(text)) return fail("open_url: not an http(s) address or an absolute path");
  } else {
    std::error_code ec;
    if (!std::filesystem::exists(path_from_utf8(text), ec))
      return fail("open_url: " + std::string(text) + ": " + (ec ? ec.message() : errno_text(ENOENT)));
  }
  return {};
}

}  // namespace

Result<void> open_url(std::string_view text) {
  if (auto ok = check_openable(text); !ok) return ok;
  return shell_open(text);
}

Result<void> open_with(std::string_view handler, std::string_view text) {
  if (auto ok = check_openable(text); !ok) return ok;
  return run_handler(handler, text);
}

}  // namespace ozo
