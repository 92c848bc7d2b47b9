// The Windows side of the window shape: the desktop window manager rounds
// the corners itself where it can (Windows 11); elsewhere the window gets a
// rounded region.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <dwmapi.h>

#include <GLFW/glfw3.h>

#include "ui/kit/window_shape.h"

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>

namespace ozo::ui {

namespace {

// From the Windows 11 SDK; older headers lack them.
constexpr DWORD kCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kRound = 2;              // DWMWCP_ROUND

class WinShapeTarget final : public ShapeTarget {
 public:
  explicit WinShapeTarget(GLFWwindow* window) : window_(window) {}

  bool found() override { return window_ && hwnd() != nullptr; }

  bool prefer_rounded_corners() override {
    const DWORD preference = kRound;
    return SUCCEEDED(DwmSetWindowAttribute(hwnd(), kCornerPreference, &preference, sizeof preference));
  }

  std::optional<PixelSize> size() override {
    RECT r{};
    if (!GetWindowRect(hwnd(), &r)) return std::nullopt;
    return PixelSize{r.right - r.left, r.bottom - r.top};
  }

  bool set_region(std::span<const RegionRect> rects) override {
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (!region) return false;
    for (const RegionRect& r : rects) {
      HRGN band = CreateRectRgn(r.x, r.y, r.x + r.width, r.y + r.height);
      const bool ok = band && CombineRgn(region, region, band, RGN_OR) != ERROR;
      if (band) DeleteObject(band);
      if (!ok) {
        DeleteObject(region);
        return false;
      }
    }
    // The window owns the region from here on.
    if (SetWindowRgn(hwnd(), region, TRUE)) return true;
    DeleteObject(region);
    return false;
  }

 private:
  HWND hwnd() const { return glfwGetWin32Window(window_); }

  GLFWwindow* window_;
};

}  // namespace

std::unique_ptr<ShapeTarget> native_shape_target(GLFWwindow* window) { return std::make_unique<WinShapeTarget>(window); }

}  // namespace ozo::ui
