// Hands a web address, a folder or a file to the desktop's default program
// for it.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/web_url.h"

namespace ozo {

// Starts `xdg-open <text>` detached in its own session, from an argument
// vector (never through a shell), and returns once it has started. Only an
// http or https address or an absolute path of something that exists is
// handed over; anything else (another scheme, a relative path, a text that
// could read as an option, control characters) is refused with an error,
// and so is a path that does not exist. The error is the system's text when
// the handler cannot start.
Result<void> open_url(std::string_view text);

// The same with another handler program (tests).
Result<void> open_with(std::string_view program, std::string_view text);

}  // namespace ozo
