/*
 * Follows processes through pidfds on Linux and starts them through spawn_process. A ProcessHandle
 * owns one descriptor: polling it tells that the process has ended, and waitid on it collects the
 * exit and reaps the child. Programs handed a link or a folder get no handle; a named thread reaps
 * them by pid instead. The remaining functions look up executables through /proc/self/exe and
 * PATH, and read the environment.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/files.h"
#include "core/thread.h"
#include "platform/process.h"
#include "platform/spawn.h"


namespace ozo {

namespace {

int fd_of(std::intptr_t h) { return static_cast<int>(h); }

int pidfd_open_(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// With WEXITED, waitid reports either a normal exit or death by a signal, and si_status holds the
// exit code or the signal number accordingly. An exit with 3 gives code 3; a SIGKILL gives signal
// 9 and no code.
ProcessExit exit_from(const siginfo_t& info) {
  ProcessExit e;
  if (info.si_code == CLD_EXITED)
    e.code = info.si_status;
  else
    e.signal = info.si_status;
  return e;
}

// The regular-file test is needed because folders usually pass the X_OK check too.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

// The source is left at kNone, so its destructor does not close the descriptor that moved here.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), pid_(std::exchange(other.pid_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::close(fd_of(handle_));
    handle_ = std::exchange(other.handle_, kNone);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (handle_ != kNone) ::close(fd_of(handle_));
}

// Works for processes that are not our children, but waitid does not: on such a handle wait_ended
// can be used, while try_wait and wait return an error.
Result<ProcessHandle> ProcessHandle::open(std::uint32_t pid) {
  int fd = pidfd_open_(static_cast<pid_t>(pid));
  if (fd < 0) return fail(errno_text(errno));
  return ProcessHandle(fd, pid);
}

Result<ProcessHandle> ProcessHandle::duplicate() const {
  if (handle_ == kNone) return fail("no process");
  // The copy gets its own descriptor number, so each handle closes its own. Close-on-exec keeps it
  // out of programs started later.
  int fd = ::fcntl(fd_of(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text(errno));
  return ProcessHandle(fd, pid_);
}

bool ProcessHandle::wait_ended(std::chrono::milliseconds timeout) const {
  if (handle_ == kNone) return false;
  // The descriptor polls readable once the process has ended.
  pollfd p{fd_of(handle_), POLLIN, 0};
  const int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

Result<std::optional<ProcessExit>> ProcessHandle::try_wait() {
  if (handle_ == kNone) return fail("no game process");
  // Zeroed so that si_pid is 0 unless waitid fills it in: with WNOHANG the call also returns 0
  // when the child is still running, and only si_pid tells the two apart.
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PIDFD, static_cast<id_t>(handle_), &info, WEXITED | WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return fail(errno_text(errno));
  if (info.si_pid == 0) return std::optional<ProcessExit>{};
  // The child is reaped by now, so its exit can be had only once; a further try_wait or wait
  // fails.
  return std::optional<ProcessExit>(exit_from(info));
}

Result<ProcessExit> ProcessHandle::wait() {
  if (handle_ == kNone) return fail("no game process");
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PIDFD, static_cast<id_t>(handle_), &info, WEXITED);
  while (r < 0 && errno == EINTR);
  if (r < 0) return fail(errno_text(errno));
  return exit_from(info);
}

void ProcessHandle::kill() {
  // The signal goes through the pidfd, so it cannot reach a later process that was given the same
  // pid. The child still has to be reaped with try_wait or wait.
  if (handle_ != kNone) ::syscall(SYS_pidfd_send_signal, fd_of(handle_), SIGKILL, nullptr, 0);
}

Result<ProcessHandle> spawn_with_output(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir, File& out, File& err) {
  SpawnRequest request;
  request.argv.push_back(program.string());
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.working_dir = working_dir;
  request.streams = {kStreamNull, out.native(), err.native()};
  auto started = spawn_process(request);
  if (!started) return std::unexpected(std::move(started.error()));
  const auto pid = static_cast<pid_t>(started->pid);

  // An ended child keeps its pid until it is reaped, so the pid still names our child here even if
  // it has already exited.
  int pidfd = pidfd_open_(pid);
  if (pidfd < 0) {
    // Saved first, because kill and waitpid may overwrite errno. Without a pidfd the caller could
    // not follow the child, so it is ended and reaped before the error is returned.
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(errno_text(e));
  }
  return ProcessHandle(pidfd, static_cast<std::uint32_t>(pid));
}

std::optional<std::filesystem::path> find_program(const std::filesystem::path& program) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto candidate = self.parent_path() / program;
    if (is_executable_file(candidate)) return candidate;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  // With PATH "/usr/bin::bin:/opt/x" the folders tried are /usr/bin and /opt/x; the empty entry
  // and the relative "bin" are skipped. The last entry has no colon after it, so substr takes the
  // rest and the loop ends.
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry means the working folder; never search it implicitly.
    if (!dir.empty() && dir.front() == '/') {
      auto candidate = std::filesystem::path(dir) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<void> shell_open(std::string_view text) { return run_handler("xdg-open", text); }

Result<void> run_handler(std::string_view handler, std::string_view text) {
  // Success means only that the handler was started; its exit status is collected by the thread
  // below and dropped.
  auto started = spawn_process(
      {.argv = {std::string(handler), std::string(text)}, .search_path = true, .group = SpawnGroup::Session});
  if (!started) return std::unexpected(std::move(started.error()));
  const auto pid = static_cast<pid_t>(started->pid);
  // xdg-open ends as soon as it has handed the text on; reap it.
  (void)spawn_named("ozo-open-url", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

std::optional<std::string> environment_value(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace ozo
