// Injectable time source, so that schedules of seconds run in microseconds
// under test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>

namespace ozo {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) const = 0;
};

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) const override;
};

// The process's real clock.
std::shared_ptr<Clock> system_clock();

// Time moves only when told to; sleep_for advances it, unless sleepers are
// held: then a sleeper waits until others have advanced the clock past its
// wake-up time, so that what a thread does after a pause happens exactly
// when the clock says.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime wall = WallTime(std::chrono::seconds(1'700'000'000))) : wall_(wall) {}
  MonoTime now() const override {
    std::lock_guard lock(mu_);
    return mono_;
  }
  WallTime wall_now() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  void sleep_for(std::chrono::nanoseconds d) const override {
    std::unique_lock lock(mu_);
    if (!hold_) {
      const_cast<FakeClock*>(this)->move_locked(d);
      return;
    }
    const MonoTime until = mono_ + std::chrono::duration_cast<MonoTime::duration>(d);
    auto wake = wakes_.insert(until);
    moved_.wait(lock, [&] { return mono_ >= until; });
    wakes_.erase(wake);
  }
  void advance(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mu_);
      move_locked(d);
    }
    moved_.notify_all();
  }
  void hold_sleepers() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // Threads asleep on a held clock that it has not yet moved far enough to
  // wake: one that has just been woken does not count.
  int sleepers() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::distance(wakes_.upper_bound(mono_), wakes_.end()));
  }

 private:
  void move_locked(std::chrono::nanoseconds d) {
    mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }

  mutable std::mutex mu_;
  mutable std::condition_variable moved_;
  MonoTime mono_{std::chrono::hours(1)};
  WallTime wall_;
  bool hold_ = false;
  mutable std::multiset<MonoTime> wakes_;  // of the sleepers
};

}  // namespace ozo
