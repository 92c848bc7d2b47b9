// The rounded shape of the borderless main window.
//
// On Windows the desktop window manager is asked once for rounded corners;
// where it does not know the request (Windows 10 and older) the window gets
// a region with rounded corners, rebuilt whenever the window size changes.
// On X11 the window has a transparent framebuffer and the frame cuts its
// corners out of the picture (punch_window_corners), which a compositing
// manager shows as rounded corners; without a compositor the cut corners
// would show black, so the window gets a rounded bounding region instead
// (X11 SHAPE).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/window_region.h"

struct GLFWwindow;

namespace ozo::ui {

// One rectangle of a window region, in device pixels.
using RegionRect = ozo::RegionRect;

struct PixelSize {
  int width = 0, height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The native window as the shape code needs it.
class ShapeTarget {
 public:
  virtual ~ShapeTarget() = default;
  // False while there is no window to shape.
  virtual bool found() = 0;
  // Asks the system to show the window with rounded corners by itself;
  // true when it will (a compositor over a transparent framebuffer).
  virtual bool prefer_rounded_corners() = 0;
  virtual std::optional<PixelSize> size() = 0;
  // Makes `rects` the window's bounding region; false when that failed.
  virtual bool set_region(std::span<const RegionRect> rects) = 0;
};

// Kept for the life of the process.
struct WindowShapeMemory {
  bool preference_tried = false;
  bool preference_accepted = false;
  PixelSize last_region;
};

// Once per main-window frame: the preference is asked once; when it is
// refused, a region is built for each new window size. Failures only skip
// the step for this frame.
void apply_window_shape(WindowShapeMemory& memory, ShapeTarget& target);

// Corner radius of the region: min(w / 2, h / 2, 14) with integer halves,
// at least 1.
int region_radius(PixelSize size);

// A w × h rectangle with circular corners of `radius` as horizontal bands,
// top to bottom; a pixel is inside when its centre is.
std::vector<RegionRect> rounded_region(PixelSize size, int radius);

// The shape memory together with its window.
class WindowShape {
 public:
  explicit WindowShape(std::unique_ptr<ShapeTarget> target) : target_(std::move(target)) {}
  void apply() {
    if (target_) apply_window_shape(memory_, *target_);
  }
  const WindowShapeMemory& memory() const { return memory_; }

 private:
  std::unique_ptr<ShapeTarget> target_;
  WindowShapeMemory memory_;
};

// The launcher's window as this system shapes it: on Windows the window
// found by its title, with the desktop window manager's rounded corners or
// else a rounded window region; on X11 `window` as below.
std::unique_ptr<ShapeTarget> native_shape_target(GLFWwindow* window);

#ifndef _WIN32
// The GLFW window on X11: "rounded corners" means a compositing manager owns
// _NET_WM_CM_S<screen> and the framebuffer has alpha; the region is the
// window's SHAPE bounding region. Found is false for a null window, off
// X11, or without libX11 / libXext.
std::unique_ptr<ShapeTarget> x11_shape_target(GLFWwindow* window);
#endif

// Clears the four corners outside a `radius` rounding of `window` to full
// transparency, with a soft edge. Added to `dl` between render-state
// callbacks for ImGui's OpenGL 3 renderer; other renderers skip them.
void punch_window_corners(ImDrawList* dl, const ImRect& window, float radius);

inline constexpr float kWindowCornerRadius = 14.0f;

}  // namespace ozo::ui
