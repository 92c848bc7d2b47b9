// Multi-producer, single-consumer channel between worker threads and the UI
// thread. Senders are copyable; the receiver is move-only. A send after the
// receiver is gone fails quietly (returns false); a receiver sees
// `Disconnected` once every sender is gone and the queue is drained.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ozo {

enum class RecvStatus { Value, Empty, Disconnected };

template <class T>
struct TryRecv {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;

  bool has_value() const { return status == RecvStatus::Value; }
  bool disconnected() const { return status == RecvStatus::Disconnected; }
};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool end_seen = false;  // the receiver has been told of the end once
};

inline thread_local std::uint64_t t_channel_takes = 0;
}  // namespace detail

// Messages, and ends of channels, taken on the calling thread so far. The UI
// thread compares it around a job poll: a poll that took nothing changed
// nothing that came from a worker.
inline std::uint64_t channel_takes_here() { return detail::t_channel_takes; }

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver has been dropped (or this sender is empty).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->cv.notify_one();
    return true;
  }

  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mu);
    return state_->receiver_alive;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      --state_->senders;
    }
    state_->cv.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  TryRecv<T> try_recv() {
    if (!state_) return {RecvStatus::Disconnected, std::nullopt};
    std::lock_guard lock(state_->mu);
    return pop_locked();
  }

  // Blocks until a value arrives, every sender is gone, or the deadline passes
  // (then `Empty`).
  template <class Clock, class Dur>
  TryRecv<T> recv_until(std::chrono::time_point<Clock, Dur> deadline) {
    if (!state_) return {RecvStatus::Disconnected, std::nullopt};
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // Blocks until a value arrives or every sender is gone.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked().value;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_.reset();
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  TryRecv<T> pop_locked() {
    if (!state_->queue.empty()) {
      TryRecv<T> r{RecvStatus::Value, std::move(state_->queue.front())};
      state_->queue.pop_front();
      ++detail::t_channel_takes;
      return r;
    }
    if (state_->senders != 0) return {RecvStatus::Empty, std::nullopt};
    if (!std::exchange(state_->end_seen, true)) ++detail::t_channel_takes;
    return {RecvStatus::Disconnected, std::nullopt};
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ozo
