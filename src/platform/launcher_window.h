// The launcher's own top-level window as workers see it: they may only ask
// for it to be shown; the UI thread applies the requests (GLFW is main-thread
// only) and wakes its loop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ozo {

enum class WindowCommand { Restore, Show, Raise };

class LauncherWindow {
 public:
  virtual ~LauncherWindow() = default;
  // False while there is no window to command.
  virtual bool exists() const = 0;
  virtual void command(WindowCommand c) = 0;
};

using LauncherWindowHandle = std::shared_ptr<LauncherWindow>;

// Queue applied by the UI thread: it calls set_present once its window is up
// and drains take() every frame. `wake` (e.g. glfwPostEmptyEvent) runs after
// each queued command.
class WindowCommandQueue final : public LauncherWindow {
 public:
  explicit WindowCommandQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  bool exists() const override {
    std::lock_guard lock(mu_);
    return present_;
  }
  void command(WindowCommand c) override {
    // Under the lock: once set_present(false) has returned, no wake is on
    // its way to a window system that is being shut down.
    std::lock_guard lock(mu_);
    if (!present_) return;
    queue_.push_back(c);
    if (wake_) wake_();
  }
  void set_present(bool present) {
    std::lock_guard lock(mu_);
    present_ = present;
  }
  std::vector<WindowCommand> take() {
    std::lock_guard lock(mu_);
    return std::exchange(queue_, {});
  }

 private:
  mutable std::mutex mu_;
  bool present_ = false;
  std::vector<WindowCommand> queue_;
  std::function<void()> wake_;
};

}  // namespace ozo
