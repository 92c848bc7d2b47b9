#include "ui/shell/frame_loop.h"

#include <algorithm>
#include <utility>

namespace ozo::ui {

namespace {
constexpr std::chrono::milliseconds kWakeSlack{5};
}  // namespace

FrameSchedule::FrameSchedule(std::shared_ptr<Clock> clock, std::function<void()> wake)
    : clock_(std::move(clock)), wake_(std::move(wake)) {
  if (!clock_) clock_ = system_clock();
}

void FrameSchedule::request() { request_at(clock_->now()); }

void FrameSchedule::request_after(std::chrono::milliseconds delay) {
  request_at(clock_->now() + std::max(delay, std::chrono::milliseconds(0)));
}

void FrameSchedule::request_at(MonoTime when) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (hold_) when = std::max(when, *hold_);
    due_ = due_ ? std::min(*due_, when) : when;
    // The loop sleeps until wait_until_ at most: only an earlier frame needs
    // it back sooner, and one within a few milliseconds of it gains nothing
    // by a wake (the keep-alive's request against a hidden pass's own). One
    // wake is enough until it has woken.
    if (waiting_ && (!wait_until_ || when + kWakeSlack < *wait_until_)) {
      waiting_ = false;
      wake = true;
      ++wakes_;
    }
  }
  if (wake && wake_) wake_();
}

std::optional<MonoTime> FrameSchedule::due() const {
  std::lock_guard lock(mu_);
  return due_;
}

void FrameSchedule::hold_until(std::optional<MonoTime> t) {
  std::lock_guard lock(mu_);
  hold_ = t;
  if (hold_ && due_) due_ = std::max(*due_, *hold_);
}

std::optional<MonoTime> FrameSchedule::waiting() {
  std::lock_guard lock(mu_);
  waiting_ = true;
  wait_until_ = due_;
  return due_;
}

void FrameSchedule::woke() {
  std::lock_guard lock(mu_);
  waiting_ = false;
}

void FrameSchedule::settle(MonoTime now) {
  std::lock_guard lock(mu_);
  if (due_ && *due_ <= now) due_.reset();
}

int FrameSchedule::wakes() const {
  std::lock_guard lock(mu_);
  return wakes_;
}

FrameLoopCounts run_frame_loop(FrameLoopHost& host, FrameSchedule& schedule, const Clock& clock,
                               const std::function<bool()>& stop) {
  FrameLoopCounts counts;
  bool again = true;  // the first frame at once
  bool was_shown = false;
  std::optional<MonoTime> last_pass;
  for (;;) {
    bool events = false;
    while (!again) {
      const bool shown = host.shown();
      // Hidden or minimised, only real events come before the next poll.
      schedule.hold_until(!shown && last_pass ? std::optional(*last_pass + kHiddenPassInterval) : std::nullopt);
      events = host.wait_events(schedule.waiting());
      schedule.woke();
      ++counts.wakes;
      if (stop && stop()) return counts;
      const std::optional<MonoTime> due = schedule.due();
      again = events || (due && *due <= clock.now()) || host.shown() != was_shown;
    }
    const MonoTime now = clock.now();
    schedule.settle(now);
    const bool shown = host.shown();
    const PassOutcome out = host.pass(shown);
    ++counts.passes;
    if (shown) ++counts.drawn;
    last_pass = now;
    was_shown = shown;
    if (out.quit || (stop && stop())) break;
    // Input settles over two frames (a press and its release may come in
    // one batch), and what the input changed shows in the frame after it.
    again = shown && (events || out.took_input);
  }
  return counts;
}

}  // namespace ozo::ui
