// Runs a short helper program to its end and collects what it prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ozo {

struct CapturedRun {
  std::optional<int> exit_code;  // when it ended by itself
  std::optional<int> signal;     // when a signal ended it
  bool timed_out = false;        // killed (with everything it started) at the time limit
  std::string out;               // standard output, at most the capture cap
  std::string err;               // standard error, at most the capture cap
};

// Starts argv[0], looked up on PATH when it holds no "/", with exactly these
// arguments: no shell, standard input from /dev/null. Waits at most
// `time_limit`, then kills the program's whole process group. Output past
// `max_capture` bytes per stream is read and dropped, so a chatty program
// never blocks on a full pipe. Fails only when the program cannot be started;
// the error is the system's text ("No such file or directory").
// `child_env` holds "NAME=value" entries that the program gets in place of
// (or besides) the same names of this process's environment.
Result<CapturedRun> run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                 std::size_t max_capture = 1 << 20, const std::vector<std::string>& child_env = {});

}  // namespace ozo
