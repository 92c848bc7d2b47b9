#include "core/thread.h"

#include "core/serial_worker.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ozo {
namespace {

// Process-wide state that detached workers may still touch while the
// process ends: made once and never destroyed.
struct Shared {
  std::mutex hook_mu;
  PanicHook hook;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> running;  // names (or where unnamed ones started) of the detached workers
  bool stopping = false;
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// The name itself lives in the thread's own body. A thread-local with a
// destructor would be destroyed, with MinGW's thread library, after the
// thread's local storage has already been freed: a use after free at every
// worker's end.
thread_local const std::string* t_name = nullptr;
const std::string kNoName;

void report_panic(const std::string& name, std::string_view what) {
  PanicHook hook;
  {
    std::lock_guard lock(shared().hook_mu);
    hook = shared().hook;
  }
  if (hook) {
    try {
      hook(name, what);
    } catch (...) {
    }
  }
  // After the hook, so a crash record is on disk before anything else happens.
  std::fprintf(stderr, "thread '%s' panicked: %.*s\n", name.c_str(), static_cast<int>(what.size()), what.data());
}

// The body with the thread's name and the panic net around it.
void run_named(const std::string& name, const std::function<void()>& body) {
  t_name = &name;
  if (!name.empty()) set_system_thread_name(name);
  try {
    body();
  } catch (const std::exception& e) {
    report_panic(name, e.what());
  } catch (...) {
    report_panic(name, "unknown exception");
  }
  t_name = nullptr;
}

void worker_ended(const std::string& name) {
  Shared& s = shared();
  std::lock_guard lock(s.mu);
  if (auto it = std::find(s.running.begin(), s.running.end(), name); it != s.running.end()) s.running.erase(it);
  s.cv.notify_all();
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(shared().hook_mu);
  std::swap(shared().hook, hook);
  return hook;
}

std::string kernel_thread_name(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  std::size_t n = 15;
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

const std::string& current_thread_name() { return t_name ? *t_name : kNoName; }

bool spawn_named(std::string name, std::function<void()> body, std::string* why, std::source_location where) {
  std::string counted = name;
  if (counted.empty()) {
    std::string_view file = where.file_name();
    if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    counted = "unnamed, from " + std::string(file) + ":" + std::to_string(where.line());
  }
  {
    std::lock_guard lock(shared().mu);
    shared().running.push_back(counted);
  }
  std::string refused;
  const bool started = start_detached_system_thread(
      [name, counted, body = std::move(body)]() mutable {
        run_named(name, body);
        // Its captures go before it counts as ended: they may hold what the
        // process's end destroys.
        body = nullptr;
        worker_ended(counted);
      },
      &refused);
  if (started) return true;
  worker_ended(counted);
  if (why) *why = refused;
  return false;
}

NamedThread NamedThread::start(std::string name, std::function<void()> body, std::string* why) {
  NamedThread t;
  try {
    t.thread_ = std::thread([name = std::move(name), body = std::move(body)] { run_named(name, body); });
  } catch (const std::system_error& e) {
    if (why) *why = e.code().message();
  }
  return t;
}

NamedThread& NamedThread::operator=(NamedThread&& o) noexcept {
  if (this != &o) {
    join();
    thread_ = std::move(o.thread_);
  }
  return *this;
}

void NamedThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool stop_requested() {
  std::lock_guard lock(shared().mu);
  return shared().stopping;
}

bool sleep_unless_stopping(std::chrono::milliseconds d) {
  Shared& s = shared();
  std::unique_lock lock(s.mu);
  return !s.cv.wait_for(lock, d, [&] { return s.stopping; });
}

bool stop_workers(std::chrono::milliseconds limit, std::vector<std::string>* left) {
  Shared& s = shared();
  std::unique_lock lock(s.mu);
  s.stopping = true;
  s.cv.notify_all();
  const bool done = s.cv.wait_for(lock, limit, [&] { return s.running.empty(); });
  if (left) *left = s.running;
  return done;
}

void end_process(int code, std::chrono::milliseconds limit) {
  // Saves still queued reach the disk before anything stops.
  SerialWorker::drain_all();
  (void)stop_workers(limit);
  end_process_now(code);
}

int running_workers() {
  std::lock_guard lock(shared().mu);
  return static_cast<int>(shared().running.size());
}

std::vector<std::string> running_worker_names() {
  std::lock_guard lock(shared().mu);
  return shared().running;
}

}  // namespace ozo
