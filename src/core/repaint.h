// Workers ask the UI for a new frame through this handle; the GUI layer
// implements it, tests count the requests.
#pragma once

#include <chrono>
#include <memory>

namespace ozo {

class Repaint {
 public:
  virtual ~Repaint() = default;
  virtual void request() = 0;
  virtual void request_after(std::chrono::milliseconds delay) = 0;
  // Look at the jobs again after `delay`: a look that takes nothing new and
  // asks for no frame draws none. Without a job poll of its own, a frame.
  virtual void poll_after(std::chrono::milliseconds delay) { request_after(delay); }
};

using RepaintHandle = std::shared_ptr<Repaint>;

// Does nothing; for headless runs.
class NullRepaint final : public Repaint {
 public:
  void request() override {}
  void request_after(std::chrono::milliseconds) override {}
  void poll_after(std::chrono::milliseconds) override {}
};

}  // namespace ozo
