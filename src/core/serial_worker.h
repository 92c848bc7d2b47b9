// One named worker that runs what it is given one task at a time, in the
// order given: storage work (config.json saves with their flush, credential
// store calls) leaves the UI thread this way, and a later write can never be
// overtaken by an earlier one. The destructor runs what is still queued and
// then joins, so the last save of a session reaches the disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/thread.h"

namespace ozo {

class SerialWorker {
 public:
  explicit SerialWorker(std::string name);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `task`. When the worker could not be started, the task runs here
  // and now instead, so nothing is ever lost.
  void post(std::function<void()> task);
  // Blocks until everything posted so far has run (tests, shutdown).
  void wait_idle();
  // Tasks posted and not yet finished.
  std::size_t pending() const;

  // Waits for every live worker's queue: before the process ends without
  // running its destructors.
  static void drain_all();

 private:
  void loop();

  std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  NamedThread thread_;
};

}  // namespace ozo
