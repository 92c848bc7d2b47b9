// The Windows side of the borderless main window's rounded corners: the
// desktop window manager's corner preference (Windows 11), else a window
// region with rounded corners. The X11 counterpart lives with the GLFW
// window (ui/kit/window_shape_x11.cpp).
#pragma once

#include <optional>

#include "platform/native_window.h"

namespace ozo {

struct WindowPixels {
  int width = 0, height = 0;
  friend bool operator==(const WindowPixels&, const WindowPixels&) = default;
};

// DwmSetWindowAttribute(DWMWA_WINDOW_CORNER_PREFERENCE, DWMWCP_ROUND); false
// where the system does not know the attribute (Windows 10 and older).
bool request_round_corners(NativeWindow window);

// The window's outer size in device pixels (GetWindowRect).
std::optional<WindowPixels> native_window_pixels(NativeWindow window);

// CreateRoundRectRgn((0, 0), (w + 1, h + 1), 2r × 2r) as an HRGN, or null;
// DeleteObject frees it.
void* round_window_region(WindowPixels size, int radius);

// Clips the window to round_window_region and redraws it. On success the system owns the region; on failure it is
// freed and false comes back.
bool set_round_window_region(NativeWindow window, WindowPixels size, int radius);

}  // namespace ozo
