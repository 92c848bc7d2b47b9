/*
 * Runs a program to its end or to a time limit and collects its output, its error text and its
 * exit code. run_captured makes two pipes and a job object, passes the write ends to spawn_process
 * and then closes its own copies of them. Two threads empty the pipes through drain while the
 * calling thread waits for the process. The job is ended before the threads are joined, since a
 * descendant still holding a write end would keep them reading.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <thread>

#include "platform/captured_process.h"
#include "platform/detached_process.h"
#include "platform/spawn.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

// Closes its handle at the end of the scope; copying is off so that one handle is not closed
// twice. Null and INVALID_HANDLE_VALUE both count as empty, because Win32 calls report failure
// with either.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE v = nullptr) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = v;
  }
};

// Reads the pipe to its end; what goes past `cap` is read and dropped.
void drain(HANDLE pipe, std::string& out, std::size_t cap) {
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    // Once the last write end is closed ReadFile fails with a broken pipe, which is the normal end
    // here; what was read so far stays in `out`.
    if (!ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) return;
    // With a cap of 100 and 90 bytes held, a read of 50 appends 10. Reading goes on past the cap
    // because a full pipe would block the program.
    if (out.size() < cap) out.append(buf, std::min<std::size_t>(n, cap - out.size()));
  }
}

}  // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                 std::size_t max_capture, const std::vector<std::string>& child_env) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle out_r, out_w, err_r, err_w;
  if (!CreatePipe(&out_r.h, &out_w.h, &inherit, 0) || !CreatePipe(&err_r.h, &err_w.h, &inherit, 0))
    return fail(win::last_error_text());
  // Both ends of a pipe are created inheritable; the read ends are for this process alone.
  SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);

  // Everything the program starts goes with it at the time limit.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job kills its members, so they also go if this process ends
    // during the wait.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  SpawnRequest request{.argv = argv, .search_path = true, .group = SpawnGroup::Own,
                       .job = reinterpret_cast<std::intptr_t>(job.h), .keep_process = true};
  request.streams = {kStreamNull, reinterpret_cast<std::intptr_t>(out_w.h), reinterpret_cast<std::intptr_t>(err_w.h)};
  // Our environment with the given entries in place of their names.
  if (!child_env.empty()) {
    std::vector<std::pair<std::string, std::string>> overrides;
    for (const auto& entry : child_env) {
      const auto eq = entry.find('=');
      // "FOO" and "=x" carry no usable name and are skipped; "A=b=c" splits at the first "=" into
      // "A" and "b=c".
      if (eq == std::string::npos || eq == 0) continue;
      overrides.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    request.environment = environment_with(overrides);
  }
  auto started = spawn_process(request);
  if (!started) return std::unexpected(std::move(started.error()));
  Handle process(reinterpret_cast<HANDLE>(started->process));
  // Our copies of the write ends go, so the readers see the end of output.
  out_w.reset();
  err_w.reset();

  CapturedRun run;
  std::thread err_reader([&] { drain(err_r.h, run.err, max_capture); });
  std::thread out_reader([&] { drain(out_r.h, run.out, max_capture); });
  // A negative limit becomes 0, and the upper bound stays below INFINITE (0xFFFFFFFF), so a huge
  // limit cannot turn into an endless wait.
  const auto ms = static_cast<DWORD>(std::min<long long>(std::max<long long>(time_limit.count(), 0), 0x7FFFFFFF));
  if (WaitForSingleObject(process.h, ms) == WAIT_TIMEOUT) {
    run.timed_out = true;
    // Without a job only the program itself can be ended, not what it started.
    if (job.h)
      TerminateJobObject(job.h, 1);
    else
      TerminateProcess(process.h, 1);
    // Termination is only requested above; this waits until the process is really gone.
    WaitForSingleObject(process.h, INFINITE);
  }
  // Grandchildren may still hold the pipes: the job's end closes them.
  if (job.h) TerminateJobObject(job.h, 1);
  // The threads write into `run` by reference, so both must end before it is returned.
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  // After a timeout the code would be the 1 given to the terminate call, not the program's own, so
  // exit_code keeps its initial value.
  if (!run.timed_out && GetExitCodeProcess(process.h, &code)) run.exit_code = static_cast<int>(code);
  return run;
}

}  // namespace ozo
