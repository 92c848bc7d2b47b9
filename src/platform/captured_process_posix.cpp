#include "platform/captured_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "platform/spawn.h"

namespace ozo {
namespace {

using Steady = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

struct Stream {
  Fd fd;
  std::string* sink = nullptr;
  bool open() const { return fd.get() >= 0; }
};

// Reads what is waiting; closes the stream at its end or on an error.
void pump(Stream& s, std::size_t cap) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
    if (n > 0) {
      std::size_t room = s.sink->size() < cap ? cap - s.sink->size() : 0;
      s.sink->append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    s.fd.reset();
    return;
  }
}

void record_status(CapturedRun& run, int status) {
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

int wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                 std::size_t max_capture, const std::vector<std::string>& child_env) {
  if (argv.empty() || argv[0].empty()) return fail(errno_text(ENOENT));

  CapturedRun run;
  Stream streams[2];
  streams[0].sink = &run.out;
  streams[1].sink = &run.err;
  Fd child_ends[2];
  for (int i = 0; i < 2; ++i) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno_text(errno));
    *streams[i].fd.out() = p[0];
    *child_ends[i].out() = p[1];
    // The child's end blocks as usual.
    ::fcntl(p[1], F_SETFL, 0);
  }

  // Its own process group, so a time-out can end whatever it started too.
  SpawnRequest request{.argv = argv, .search_path = true, .environment = std::vector<std::string>(child_env),
                       .group = SpawnGroup::Own};
  request.streams = {kStreamNull, child_ends[0].get(), child_ends[1].get()};
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto replaced = [&](const std::string& set) {
      const std::size_t eq = set.find('=');
      return entry.size() > eq && entry.substr(0, eq + 1) == std::string_view(set).substr(0, eq + 1);
    };
    if (std::none_of(child_env.begin(), child_env.end(), replaced)) request.environment->emplace_back(entry);
  }
  auto started = spawn_process(request);
  if (!started) return std::unexpected(std::move(started.error()));
  const auto pid = static_cast<pid_t>(started->pid);
  child_ends[0].reset();
  child_ends[1].reset();

  // Wakes poll when the child ends; without it (old kernels) poll naps briefly.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const auto deadline = Steady::now() + time_limit;
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      // Ended: take what is already in the pipes, but do not wait for
      // anything it left running that still holds them.
      for (auto& s : streams)
        if (s.open()) pump(s, max_capture);
      record_status(run, status);
      return run;
    }
    if (w < 0 && errno != EINTR) {
      // Someone else reaped it; nothing more to learn.
      return run;
    }
    auto now = Steady::now();
    if (now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      wait_blocking(pid);
      run.timed_out = true;
      return run;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd fds[3];
    nfds_t n = 0;
    Stream* polled[2] = {};
    for (auto& s : streams) {
      if (!s.open()) continue;
      polled[n] = &s;
      fds[n++] = {s.fd.get(), POLLIN, 0};
    }
    const nfds_t pipes = n;
    if (exit_fd.get() >= 0) fds[n++] = {exit_fd.get(), POLLIN, 0};
    else left = std::min<long long>(left, 20);
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) {
      // Should not happen; fall back to napping so the loop still ends.
      ::usleep(10000);
      continue;
    }
    for (nfds_t i = 0; i < pipes; ++i)
      if (fds[i].revents != 0) pump(*polled[i], max_capture);
  }
}

}  // namespace ozo
