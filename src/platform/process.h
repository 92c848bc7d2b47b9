// Processes the launcher starts and follows: a handle that is never confused
// with a recycled process id, the game's start with its output in a file, and
// handing a link or a folder to the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file.h"

namespace ozo {

// How a process ended: its exit code, or the signal that ended it.
struct ProcessExit {
  std::optional<int> code;
  std::optional<int> signal;
  bool operator==(const ProcessExit&) const = default;
};

// Move-only; dropping it closes the handle without waiting.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  // The running process `pid`; the error is the system's text.
  static Result<ProcessHandle> open(std::uint32_t pid);

  bool valid() const { return handle_ != kNone; }
  std::uint32_t pid() const { return pid_; }
  // A second handle on the same process, for another thread to wait on.
  Result<ProcessHandle> duplicate() const;
  // True once the process has ended, waiting at most `timeout` (negative:
  // for as long as it runs). Leaves reaping and the exit to try_wait/wait.
  bool wait_ended(std::chrono::milliseconds timeout) const;
  // Without waiting: the exit once the process has ended (reaping it), else none.
  Result<std::optional<ProcessExit>> try_wait();
  // Blocks until the process ends (reaping it).
  Result<ProcessExit> wait();
  // Ends it at once (SIGKILL, TerminateProcess).
  void kill();

 private:
  static constexpr std::intptr_t kNone = -1;
  ProcessHandle(std::intptr_t handle, std::uint32_t pid) : handle_(handle), pid_(pid) {}
  friend Result<ProcessHandle> spawn_with_output(const std::filesystem::path&, const std::vector<std::string>&,
                                                 const std::filesystem::path&, File&, File&);
  std::intptr_t handle_ = kNone;  // a pidfd, or a process HANDLE
  std::uint32_t pid_ = 0;
};

// Starts `program` (a path) with `args` after it, in `working_dir` (empty:
// ours), with our environment, standard input from nowhere and standard
// output and error on `out` and `err`. No shell. The error is the system's
// text.
Result<ProcessHandle> spawn_with_output(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir, File& out, File& err);

// A bare program name, looked for beside the launcher's own executable first,
// then in the absolute folders on PATH (never the working folder).
std::optional<std::filesystem::path> find_program(const std::filesystem::path& program);

// Hands `text` (an http(s) address or an absolute path, already checked) to
// the system's opener: xdg-open, or the shell's "open" on Windows.
Result<void> shell_open(std::string_view text);

// Starts the program `handler` (looked up on PATH) with `text` as its one
// argument, detached, its output discarded, and reaps it when it ends.
Result<void> run_handler(std::string_view handler, std::string_view text);

// The running program's own executable; the error is the system's text.
Result<std::filesystem::path> current_executable();

// The value of this process's environment variable `name` as UTF-8 text
// (Windows keeps the environment in UTF-16); nothing when it is not set.
std::optional<std::string> environment_value(std::string_view name);

}  // namespace ozo
