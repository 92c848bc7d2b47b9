// Stand-ins the exit and window watchers report to, shared by their tests.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/repaint.h"
#include "launch/game_watchers.h"

namespace ozo::test {

// A launcher window that records the commands it is given.
class WatchedWindow final : public LauncherWindow {
 public:
  bool present = true;
  std::mutex mu;
  std::vector<WindowCommand> seen;
  bool exists() const override { return present; }
  void command(WindowCommand c) override {
    std::lock_guard l(mu);
    seen.push_back(c);
  }
  std::vector<WindowCommand> commands() {
    std::lock_guard l(mu);
    return seen;
  }
};

// Counts every repaint request, delayed ones included.
class AnyRepaintCounter final : public Repaint {
 public:
  std::atomic<int> requests{0};
  void request() override { ++requests; }
  void request_after(std::chrono::milliseconds) override { ++requests; }
};

// What the watcher asks of the window when the game is gone.
inline const std::vector<WindowCommand> kBringBack = {WindowCommand::Restore, WindowCommand::Show, WindowCommand::Raise};

}  // namespace ozo::test
