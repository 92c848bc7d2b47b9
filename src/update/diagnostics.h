#pragma once

#include <string>
#include <string_view>

namespace ozo {

// Writes "bg-updater: <text>" as one line to standard error. Control
// characters (feed values end up in these lines) are shown as \xNN so a
// hostile answer cannot forge lines or drive the terminal.
void updater_log(std::string_view text);

// `text` with control characters replaced as above.
std::string printable(std::string_view text);

}  // namespace ozo
