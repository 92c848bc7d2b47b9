// Hands a URL or a file path to the desktop's default program for it.
#pragma once

#include <string_view>

#include "core/error.h"

namespace ozo {

// Starts `xdg-open <text>` detached in its own session, from an argument
// vector (never through a shell), and returns once it has started. The
// error is the system's text when it cannot start.
Result<void> open_url(std::string_view text);

// True for an absolute http:// or https:// address (scheme in any case).
bool is_web_url(std::string_view text);

}  // namespace ozo
