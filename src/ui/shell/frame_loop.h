// When the launcher's window draws a frame. A frame costs tens of
// milliseconds of software GL, so the loop sleeps until something is due:
// a real event (input, the window being shown), a frame asked for at once,
// or a delayed request whose time has come. A delayed request never wakes
// the loop early. After input the loop draws one more frame at once, so
// that a click's release and what it changed are on screen without waiting
// for anyone's timer. While the window is hidden or minimised nothing is
// drawn: passes only poll the jobs, at most one per kHiddenPassInterval.
//
// The loop knows nothing of GLFW: the window side is a FrameLoopHost, so
// tests drive it with a fake clock and count its passes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "core/repaint.h"

namespace ozo::ui {

inline constexpr std::chrono::milliseconds kHiddenPassInterval{600};

// Frame requests from any thread. A request wakes the waiting loop only
// when it falls before the time the loop already waits for.
class FrameSchedule final : public Repaint {
 public:
  // `wake` interrupts the loop's wait (GLFW's empty event); any thread.
  FrameSchedule(std::shared_ptr<Clock> clock, std::function<void()> wake);

  void request() override;
  void request_after(std::chrono::milliseconds delay) override;
  void request_at(MonoTime when);

  // ---- the loop's side ----
  // The earliest frame asked for.
  std::optional<MonoTime> due() const;
  // Requests before `t` count as made for `t` (none: no floor).
  void hold_until(std::optional<MonoTime> t);
  // The loop is about to sleep: until the returned time, the earliest
  // request (none: until an event).
  std::optional<MonoTime> waiting();
  void woke();
  // Clears a request that has come due; a later one stays.
  void settle(MonoTime now);
  // Wakes asked of `wake` so far.
  int wakes() const;

 private:
  std::shared_ptr<Clock> clock_;
  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::optional<MonoTime> due_;
  std::optional<MonoTime> hold_;
  bool waiting_ = false;
  std::optional<MonoTime> wait_until_;
  int wakes_ = 0;
};

// What one pass reports.
struct PassOutcome {
  bool quit = false;
  // Input reached the widgets in this pass (a click, a release, keys, the
  // wheel): what it changed shows in the next frame.
  bool took_input = false;
};

// The window side of the loop.
class FrameLoopHost {
 public:
  virtual ~FrameLoopHost() = default;
  // Sleeps until an event or `until` (none: no limit; a time already past:
  // only takes what is waiting). True when real events or window commands
  // were taken.
  virtual bool wait_events(std::optional<MonoTime> until) = 0;
  // The window is on screen: mapped and not minimised.
  virtual bool shown() = 0;
  // One pass of the App; it draws and presents only when `shown`.
  virtual PassOutcome pass(bool shown) = 0;
};

struct FrameLoopCounts {
  int wakes = 0;   // returns from wait_events
  int passes = 0;  // passes of the App
  int drawn = 0;   // passes that drew a frame
};

// Runs passes until one quits. `stop`, when given, is asked after every
// pass and wake too (tests end the loop with it).
FrameLoopCounts run_frame_loop(FrameLoopHost& host, FrameSchedule& schedule, const Clock& clock,
                               const std::function<bool()>& stop = {});

}  // namespace ozo::ui
