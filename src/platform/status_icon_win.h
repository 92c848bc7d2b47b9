// The pieces of the Windows notification-area icon that run without a
// taskbar, so they can be checked on their own. Handles are passed as
// opaque pointers: only the platform layer includes the system's headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/status_icon.h"

namespace ozo::win {

// Menu entry i is the menu command kTrayFirstCommand + i; separators have
// a command number too, which the menu never reports.
inline constexpr unsigned kTrayFirstCommand = 100;

// Unmultiplied RGBA pixels reduced to side × side by averaging, weighted by
// alpha so transparent pixels lend no colour. Pictures no larger than side
// (or not square) come back unchanged.
std::vector<std::uint8_t> shrink_icon_pixels(int width, int height, std::span<const std::uint8_t> rgba, int side);

// An HICON of width × height unmultiplied RGBA pixels: a 32-bit colour
// bitmap carrying the alpha and an empty mask. Null when the pixel count
// does not match the size or the system refuses; DestroyIcon frees it.
void* icon_from_rgba(int width, int height, std::span<const std::uint8_t> rgba);

// The popup menu (HMENU) of `entries`, items enabled, "&" shown as itself.
// Null when a call fails; DestroyMenu frees it.
void* tray_menu(std::span<const StatusMenuEntry> entries);

// The text identifier a menu command is reported as: `ids[command -
// kTrayFirstCommand]`, or "" for a command that names no item.
std::string tray_item_id(const std::vector<std::string>& ids, unsigned command);

}  // namespace ozo::win
