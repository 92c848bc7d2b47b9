/*
 * Posting pushes a closure onto a mutex-guarded queue, and one thread pops and runs closures with
 * the lock released, so a running task does not hold up posting. One condition variable wakes that
 * thread for work or stopping, the other wakes waiters once the queue is empty. A process-wide
 * list of workers lets drain_all reach each of them.
 */
#include "core/serial_worker.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace ozo {

namespace {

void run_guarded(const std::function<void()>& task, const std::string& name) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: task failed: %s\n", name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: task failed\n", name.c_str());
  }
}

std::mutex& live_mu() {
  static std::mutex m;
  return m;
}
std::vector<SerialWorker*>& live() {
  static std::vector<SerialWorker*> v;
  return v;
}

}  // namespace

SerialWorker::SerialWorker(std::string name) : name_(name) {
  thread_ = NamedThread::start(std::move(name), [this] { loop(); });
  std::lock_guard lock(live_mu());
  live().push_back(this);
}

void SerialWorker::drain_all() {
  std::lock_guard lock(live_mu());
  for (SerialWorker* w : live()) w->wait_idle();
}

// Leaving the list comes first, so drain_all cannot pick up a dying worker; a drain already under
// way holds this back until it ends.
SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(live_mu());
    std::erase(live(), this);
  }
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
  if (!thread_.joinable()) {
    run_guarded(task, name_);
    return;
  }
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void SerialWorker::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

std::size_t SerialWorker::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size() + busy_;
}

void SerialWorker::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    // Counted under the same lock as the pop, so wait_idle cannot take an empty queue for idle
    // while this task runs.
    ++busy_;
    lock.unlock();
    run_guarded(task, name_);
    lock.lock();
    --busy_;
    if (queue_.empty()) idle_cv_.notify_all();
  }
}

}  // namespace ozo
