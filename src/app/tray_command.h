// What the tray listener tells the App.
#pragma once

#include <cstdint>

namespace ozo {

// Sent by the tray listener after it has shown or hidden the window itself;
// its exit entry ends the process and sends nothing.
enum class TrayCommand : std::uint8_t { Open, Hide };

}  // namespace ozo
