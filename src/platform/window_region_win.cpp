/*
 * Rounds a window's corners through the desktop window manager or through a window region cut to a
 * pixel size. No size is remembered here, so a region must be set again after a resize.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <dwmapi.h>

#include "platform/window_region.h"

namespace ozo {

namespace {

// Not in every SDK's headers: Windows 11's names, by value.
constexpr DWORD kWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kCornerRound = 2;              // DWMWCP_ROUND

// Window handles have 32 significant bits and widen by sign extension: 0xFFFF0001 becomes
// 0xFFFFFFFFFFFF0001.
HWND hwnd_of(NativeWindow w) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(w))); }

}  // namespace

bool request_round_corners(NativeWindow window) {
  const DWORD value = kCornerRound;
  return SUCCEEDED(DwmSetWindowAttribute(hwnd_of(window), kWindowCornerPreference, &value, sizeof value));
}

std::optional<WindowPixels> native_window_pixels(NativeWindow window) {
  RECT r{};
  if (!GetWindowRect(hwnd_of(window), &r)) return std::nullopt;
  return WindowPixels{r.right - r.left, r.bottom - r.top};
}

void* round_window_region(WindowPixels size, int radius) {
  // The region leaves out its right and bottom edges, hence the + 1. The last two arguments are
  // the corner ellipse's full width and height, so the radius is doubled.
  return CreateRoundRectRgn(0, 0, size.width + 1, size.height + 1, 2 * radius, 2 * radius);
}

bool set_round_window_region(NativeWindow window, WindowPixels size, int radius) {
  HRGN region = static_cast<HRGN>(round_window_region(size, radius));
  if (!region) return false;
  if (SetWindowRgn(hwnd_of(window), region, TRUE) == 0) {
    DeleteObject(region);
    return false;
  }
  return true;
}

}  // namespace ozo
