/*
 * Turns the App's window requests into GLFW calls and reports monitor areas back to it. The App
 * counts in points, so viewport multiplies by the window's UI scale while monitor_size and
 * work_area divide by it. A cancelled close is also kept in cancel_close_ until the frame collects
 * it through take_cancel_close.
 */
#include "ui/shell/frame_window.h"

#include <cmath>
#include <utility>

#include <GLFW/glfw3.h>

#include "ui/kit/gl_window.h"

namespace ozo::ui {

namespace vc = viewport_commands;

bool GlfwAppWindow::visible() const { return window_ && glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE; }

void GlfwAppWindow::hide() {
  if (window_) glfwHideWindow(window_);
}

void GlfwAppWindow::viewport(ViewportCommand command) {
  if (!window_) return;
  const float scale = window_ui_scale(window_);
  // Rounds to the nearest pixel: at scale 1.5, 301 points are 451.5 and become 452, where a plain
  // cast would give 451.
  auto px = [scale](float points) { return static_cast<int>(std::lround(points * scale)); };
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // The chain is resolved per command type at compile time. A type without a branch still
        // compiles and does nothing, so a new command needs its own branch.
        if constexpr (std::is_same_v<C, vc::CancelClose>) {
          // Clears GLFW's own close flag; the member below tells the frame loop of the
          // cancellation.
          glfwSetWindowShouldClose(window_, GLFW_FALSE);
          cancel_close_ = true;
        } else if constexpr (std::is_same_v<C, vc::Minimise>) {
          glfwIconifyWindow(window_);
        } else if constexpr (std::is_same_v<C, vc::InnerSize>) {
          glfwSetWindowSize(window_, px(c.size.width), px(c.size.height));
        } else if constexpr (std::is_same_v<C, vc::MinInnerSize>) {
          // Only the lower bound is set; GLFW_DONT_CARE leaves the maximum size unlimited.
          glfwSetWindowSizeLimits(window_, px(c.size.width), px(c.size.height), GLFW_DONT_CARE, GLFW_DONT_CARE);
        } else if constexpr (std::is_same_v<C, vc::Resizable>) {
          glfwSetWindowAttrib(window_, GLFW_RESIZABLE, c.on ? GLFW_TRUE : GLFW_FALSE);
        } else if constexpr (std::is_same_v<C, vc::AlwaysOnTop>) {
          glfwSetWindowAttrib(window_, GLFW_FLOATING, c.on ? GLFW_TRUE : GLFW_FALSE);
        } else if constexpr (std::is_same_v<C, vc::OuterPosition>) {
          glfwSetWindowPos(window_, px(c.x), px(c.y));
        } else if constexpr (std::is_same_v<C, vc::Focus>) {
          glfwFocusWindow(window_);
        }
      },
      command);
}

std::optional<WindowSize> GlfwAppWindow::monitor_size() const {
  // Positions are sent in desktop coordinates, whose origin is the primary
  // monitor's corner.
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  if (!mode) return std::nullopt;
  const float scale = window_ui_scale(window_);
  // A 1920 x 1080 mode at scale 1.5 is reported as 1280 x 720 points.
  return WindowSize{static_cast<float>(mode->width) / scale, static_cast<float>(mode->height) / scale};
}

std::optional<ScreenArea> GlfwAppWindow::work_area() const {
  if (!window_) return std::nullopt;
  int wx = 0, wy = 0, ww = 0, wh = 0;
  glfwGetWindowPos(window_, &wx, &wy);
  glfwGetWindowSize(window_, &ww, &wh);
  const int cx = wx + ww / 2, cy = wy + wh / 2;
  // Stays the choice when the centre lies on no monitor, for example with the window dragged
  // mostly off screen.
  GLFWmonitor* chosen = glfwGetPrimaryMonitor();
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    // The right and bottom edges are exclusive: with two 1920-wide monitors side by side, a centre
    // at x 1920 belongs to the second alone.
    if (mode && cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) {
      chosen = monitors[i];
      break;
    }
  }
  if (!chosen) return std::nullopt;
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(chosen, &x, &y, &w, &h);
  // GLFW reports zero sizes on failure, so an empty area is passed on as no area.
  if (w <= 0 || h <= 0) return std::nullopt;
  const float scale = window_ui_scale(window_);
  // The same scale as in viewport, so a position worked out from this area lands where intended
  // when sent back as OuterPosition.
  return ScreenArea{static_cast<float>(x) / scale, static_cast<float>(y) / scale, static_cast<float>(w) / scale,
                    static_cast<float>(h) / scale};
}

}  // namespace ozo::ui
