#include "ui/shell/window_controls.h"

#include <cmath>

#include <GLFW/glfw3.h>

namespace ozo::ui {

void WindowControls::apply(const TitleBarAction& action) {
  if (!window_) return;
  if (action.drag_started) {
    dragging_ = true;
    grab_ = action.grab;
  }
  if (action.minimise) glfwIconifyWindow(window_);
  if (action.close) glfwSetWindowShouldClose(window_, GLFW_TRUE);
}

void WindowControls::update(bool primary_down) {
  if (!dragging_ || !window_) return;
  if (!primary_down) {
    dragging_ = false;
    return;
  }
  // The pointer and the window are read from the server each time, so the
  // window's own movement never feeds back into the offset.
  double cx = 0, cy = 0;
  int wx = 0, wy = 0;
  glfwGetCursorPos(window_, &cx, &cy);
  glfwGetWindowPos(window_, &wx, &wy);
  const int x = static_cast<int>(std::lround(wx + cx - grab_.x));
  const int y = static_cast<int>(std::lround(wy + cy - grab_.y));
  if (x != wx || y != wy) glfwSetWindowPos(window_, x, y);
}

}  // namespace ozo::ui
