// Every worker starts through `spawn_named` (detached) or `NamedThread`
// (joined by its owner): the thread gets its name (shortened to Linux's 15
// bytes; the full name stays in diagnostics), and an escaping exception is
// caught, reported and handed to the panic hook instead of terminating the
// process.
//
// Detached workers are counted. Before the process ends (and its static
// objects are destroyed under them) `stop_workers` asks them to stop and
// waits for them: long-lived loops sleep through `sleep_unless_stopping` and
// end when it says so.
#pragma once

#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ozo {

// Called on the dying thread with its full name and the exception's text.
using PanicHook = std::function<void(std::string_view thread_name, std::string_view what)>;

// Installs a process-wide hook; returns the previous one so callers can chain.
PanicHook set_panic_hook(PanicHook hook);

// Starts a detached thread. False when the system refused to start it, with
// the system's text in `why` when given; the caller decides whether that
// matters (usually it prints one line or ignores). An unnamed worker is
// counted under the place that started it.
bool spawn_named(std::string name, std::function<void()> body, std::string* why = nullptr,
                 std::source_location where = std::source_location::current());

// A named worker whose owner joins it: the destructor (or a move onto it)
// waits for the body to end.
class NamedThread {
 public:
  NamedThread() = default;
  // Empty when the system refused to start it (its text in `why`).
  static NamedThread start(std::string name, std::function<void()> body, std::string* why = nullptr);
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& o) noexcept;
  ~NamedThread() { join(); }

  bool joinable() const { return thread_.joinable(); }
  void join();

 private:
  std::thread thread_;
};

// The process is ending: true once `stop_workers` has been called.
bool stop_requested();
// Sleeps `d`, or less when the process starts ending; false then.
bool sleep_unless_stopping(std::chrono::milliseconds d);
// Asks every detached worker to stop and waits up to `limit` for all of them
// to end. True when none is left; `left`, when given, gets the names of
// those still running.
bool stop_workers(std::chrono::milliseconds limit, std::vector<std::string>* left = nullptr);
// Detached workers running now.
int running_workers();
// Their names, in the order they started.
std::vector<std::string> running_worker_names();

// The end of `main`: stops the detached workers, waiting up to `limit`, then
// ends the process at once with `code`. The normal end (static objects
// destroyed while other threads may still run) is never taken: a worker
// that is still running (a network call that has not timed out, the reaper
// of a game that outlives the launcher) could touch what it destroys, and
// one that has just ended is still leaving its thread, whose clean-up can
// wait for ever on the locks the static objects' destructors take (MinGW's
// thread library does).
[[noreturn]] void end_process(int code, std::chrono::milliseconds limit);

// Ends the process now with `code`: output flushed, no static object
// destroyed, no other thread run on (written per system in platform/).
[[noreturn]] void end_process_now(int code);

// The name as the kernel keeps it: at most 15 bytes, cut on a UTF-8 boundary.
std::string kernel_thread_name(std::string_view name);

// Names the calling thread for the system's debuggers and process lists
// (written per system in platform/).
void set_system_thread_name(const std::string& name);

// Starts `body` on a system thread that nobody joins (written per system in
// platform/). False, with the system's text in `why` when given, when the
// system refused.
bool start_detached_system_thread(std::function<void()> body, std::string* why);

// Full name of the calling thread when it was started by spawn_named, else "".
const std::string& current_thread_name();

}  // namespace ozo
