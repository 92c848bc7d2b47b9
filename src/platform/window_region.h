// The borderless main window's rounded corners as the system does them. On
// Windows: the desktop window manager's corner preference (Windows 11), else
// a window region with rounded corners. On X11: a compositing manager shows
// the window's transparent corners, else the window gets a bounding region
// (SHAPE extension).
#pragma once

#include <optional>
#include <span>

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

// One rectangle of a window region, in device pixels.
struct RegionRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

#ifndef _WIN32
// A window of an Xlib connection: `display` is the Display* it was made on
// (GLFW's), `id` its XID. libX11 and libXext are opened at run time, the
// first time one of these is called: the launcher needs them only here and
// runs without them (no region then).
struct X11Window {
  void* display = nullptr;
  unsigned long id = 0;
};

// Both libraries and every call of theirs that the region needs are there.
bool x11_region_calls_loaded();

// A compositing manager owns _NET_WM_CM_S<default screen> of `display`.
bool x11_compositor_running(void* display);

// Makes `rects` (horizontal bands, top to bottom) the window's bounding
// shape; false without the SHAPE extension on the server.
bool set_x11_window_region(X11Window window, std::span<const RegionRect> rects);
#endif

}  // namespace ozo
