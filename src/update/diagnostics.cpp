/*
 * Builds one log line on standard error; its newline is added after escaping, so a newline inside
 * the text cannot split it.
 */
#include "update/diagnostics.h"

#include <cstdio>

namespace ozo {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact.
    if (u < 0x20 || u == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void updater_log(std::string_view text) {
  std::string line = "bg-updater: " + printable(text) + "\n";
  // One unbuffered write, so lines of several threads never interleave.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace ozo
