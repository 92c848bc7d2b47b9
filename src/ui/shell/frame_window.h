// The App's window on GLFW: workers' show requests go through the command
// queue that the frame loop applies; hiding, the visibility test and the
// toolkit's window requests (size, position, level, focus, minimise, a
// cancelled close) act on the GLFW window at once. UI thread only, except
// exists() and command().
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "app/app_window.h"

struct GLFWwindow;

namespace ozo::ui {

class GlfwAppWindow final : public AppWindow {
 public:
  GlfwAppWindow(GLFWwindow* window, std::shared_ptr<WindowCommandQueue> queue)
      : window_(window), queue_(std::move(queue)) {}

  bool exists() const override { return window_ && queue_ && queue_->exists(); }
  void command(WindowCommand c) override {
    if (queue_) queue_->command(c);
  }
  // Asks the X server: a hidden (unmapped) window is not visible.
  bool visible() const override;
  void hide() override;
  void viewport(ViewportCommand command) override;
  // The primary monitor's video mode.
  std::optional<WindowSize> monitor_size() const override;
  // The work area of the monitor that holds the window's centre (else the
  // primary one), as the system reports it (on Windows GetMonitorInfoW's).
  std::optional<ScreenArea> work_area() const override;

  // A close was cancelled since the last call.
  bool take_cancel_close() { return std::exchange(cancel_close_, false); }

 private:
  GLFWwindow* window_;
  std::shared_ptr<WindowCommandQueue> queue_;
  bool cancel_close_ = false;
};

}  // namespace ozo::ui
