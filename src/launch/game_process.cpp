/*
 * Starts the game as a child process with its output going to a log file, and follows it through a
 * pidfd until its exit is known. Spawning first writes a redacted copy of the arguments, then
 * opens the log, launches the program and wraps pid and pidfd in a GameProcess. With telemetry
 * present, a separate thread reads the log and forwards its lines, using its own duplicate of the
 * pidfd to notice the end. The exit status is cached in the GameProcess, because the kernel hands
 * it out once.
 */
#include "launch/game_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/line_reader.h"
#include "core/thread.h"
#include "ozo/deployment.h"
#include "telemetry/records.h"
#include "telemetry/telemetry.h"

extern char** environ;

namespace ozo {

namespace {

constexpr std::string_view kRedacted = "***REDACTED***";
constexpr std::array<std::string_view, 3> kSecretFlags = {"--session", "--accessToken", "--clientToken"};
// A value this short is hidden only where it is a whole argument: hiding it
// inside other arguments would blank out unrelated text.
constexpr std::size_t kMinEmbeddedSecret = 8;

// Matches the whole argument, case included; the "flag=value" form is left to
// `joined_secret_prefix`.
bool is_secret_flag(std::string_view a) {
  for (auto f : kSecretFlags)
    if (a == f) return true;
  return false;
}

// "--accessToken=value" and the like: the length of the "flag=" part, or 0.
std::size_t joined_secret_prefix(std::string_view a) {
  // "--session=abc" gives 10, the nine characters of the flag plus '='. "--sessionId=abc" gives 0,
  // since the character after the flag is not '='.
  for (auto f : kSecretFlags)
    if (a.size() > f.size() && a.starts_with(f) && a[f.size()] == '=') return f.size() + 1;
  return 0;
}

// The search resumes after the inserted text, so a replacement that contains `what` cannot loop
// forever. An empty `what` would match at each position and never finish, hence the early return.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

int pidfd_open_(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// True once the process behind `pidfd` has ended (the fd polls readable).
bool pidfd_ended(int pidfd, int timeout_ms) {
  // A negative fd reports "not ended". A timeout of 0 merely samples the state, and a signal
  // restarts the poll with the full timeout.
  if (pidfd < 0) return false;
  pollfd p{pidfd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// The regular-file test is needed because folders can pass the X_OK check too. Symbolic links are
// followed.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A bare program name is looked for beside the launcher first, then on PATH.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& program) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto candidate = self.parent_path() / program;
    if (is_executable_file(candidate)) return candidate;
  }
  // An unset PATH is treated as empty: the loop sees one empty entry, skips it and ends with
  // nothing found.
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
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

// `si_status` holds an exit code when the child exited by itself and a signal number when it was
// killed, so exactly one of the two fields is set here.
GameExit exit_from(const siginfo_t& info) {
  GameExit e;
  if (info.si_code == CLD_EXITED)
    e.code = info.si_status;
  else
    e.signal = info.si_status;
  return e;
}

}  // namespace

// The source is left with pid and pidfd at -1, so its destructor neither waits nor closes the
// handle that moved.
GameProcess::GameProcess(GameProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), exit_(std::move(other.exit_)) {}

// The self-assignment check is needed, or the object would close the very handle it is about to
// keep.
GameProcess& GameProcess::operator=(GameProcess&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_ = std::move(other.exit_);
  }
  return *this;
}

// Destroying the object does not stop the game: one that is still running simply carries on
// without this handle.
GameProcess::~GameProcess() {
  if (pidfd_ >= 0) {
    // Reap it when it has already ended so no zombie stays behind.
    if (!exit_) (void)try_wait();
    ::close(pidfd_);
  }
}

Result<std::optional<GameExit>> GameProcess::try_wait() {
  // Once reaped, the child can no longer be waited for, so later calls must answer from the cache.
  if (exit_) return exit_;
  if (pidfd_ < 0) return fail("no game process");
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return fail(errno_text(errno));
  // With WNOHANG, waitid also succeeds while the child is running and then leaves si_pid at 0.
  // That case returns an empty optional, not an error.
  if (info.si_pid == 0) return std::optional<GameExit>{};
  exit_ = exit_from(info);
  return exit_;
}

// Blocks until the game ends and shares the cached exit with `try_wait`, so the two can be called
// in any order and repeatedly.
Result<GameExit> GameProcess::wait() {
  if (exit_) return *exit_;
  if (pidfd_ < 0) return fail("no game process");
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED);
  while (r < 0 && errno == EINTR);
  if (r < 0) return fail(errno_text(errno));
  exit_ = exit_from(info);
  return *exit_;
}

// Signalling through the pidfd cannot hit another process that has taken over the pid. The call
// does not wait for the end; the status still has to be collected with `wait` or `try_wait`.
void GameProcess::kill() {
  if (pidfd_ >= 0 && !exit_) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
}

std::string jvm_args_text(const GameCommand& command, const std::filesystem::path& java_exe,
                          const std::filesystem::path& game_dir) {
  // Token values seen after their flags are also hidden wherever else they
  // ended up, such as a loader argument that substituted them.
  std::vector<std::string> secrets;
  // Secrets are gathered in a pass of their own because a token may also appear in an argument
  // before its flag.
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const std::string& a = command.args[i];
    // A flag directly after a flag is not taken as a value: "--session --accessToken abc" records
    // just "abc".
    if (i > 0 && is_secret_flag(command.args[i - 1]) && !a.empty() && !is_secret_flag(a)) secrets.push_back(a);
    if (auto n = joined_secret_prefix(a)) secrets.push_back(a.substr(n));
  }

  std::string out = "# Generated by ozo-launcher v" + std::string(deployment::kLauncherVersion) + "\n";
  out += "# java exe: " + utf8_lossy(java_exe.string()) + "\n";
  out += "# game dir: " + utf8_lossy(game_dir.string()) + "\n";
  out += "\"" + utf8_lossy(java_exe.string()) + "\"\n";
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const std::string& a = command.args[i];
    std::string shown;
    // The test looks at the original arguments, not at the text shown, so hiding one argument
    // cannot stop the next from being recognised.
    if (i > 0 && is_secret_flag(command.args[i - 1])) {
      shown = kRedacted;
    } else if (auto n = joined_secret_prefix(a)) {
      shown = a.substr(0, n) + std::string(kRedacted);
    } else {
      shown = a;
      // With a recorded token "0", an argument "0" is hidden but "-Xmx2048m" stays readable. A
      // token of eight or more characters is also cut out of longer arguments.
      for (const auto& s : secrets) {
        if (shown == s)
          shown = kRedacted;
        else if (s.size() >= kMinEmbeddedSecret)
          replace_all(shown, s, kRedacted);
      }
    }
    out += "  " + utf8_lossy(shown) + "\n";
  }
  return out;
}

Result<GameProcess> spawn_game_process(GameCommand command, const std::filesystem::path& java_exe,
                                       const std::filesystem::path& game_dir) {
  return spawn_game_process(std::move(command), java_exe, game_dir, telemetry_state());
}

Result<GameProcess> spawn_game_process(GameCommand command, const std::filesystem::path& java_exe,
                                       const std::filesystem::path& game_dir,
                                       std::shared_ptr<TelemetryState> telemetry) {
  const GameCommand cmd = std::move(command);

  {
    // This file is best effort: failing to open or write it does not stop the launch, unlike
    // failing to open the log below.
    std::string text = jvm_args_text(cmd, java_exe, game_dir);
    auto path = game_dir / "jvm_args.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string_view rest = text;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
  }

  // Truncated before the child exists, so the tail thread reads output of this run and not of an
  // earlier one.
  auto log_path = game_dir / "minecraft.log";
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) return fail(Error(errno_text(errno)).context("open MC log " + log_path.string()));
  // A duplicate shares the file offset with the original, so stdout and stderr continue after each
  // other. Opening the file twice would give two offsets and let the streams overwrite each other.
  int err_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
  if (err_fd < 0) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(log_fd);
    return fail(Error(errno_text(e) + " (os error " + std::to_string(e) + ")").context("dup MC log handle"));
  }
  auto close_logs = [&] {
    ::close(log_fd);
    ::close(err_fd);
  };
  const std::string spawn_label = "spawn java (path: " + java_exe.string() + ")";

  std::filesystem::path program = cmd.program;
  // posix_spawn does not search PATH, so a bare name is resolved here. A program with a folder
  // part is used as given.
  if (!program.has_parent_path()) {
    auto found = find_program(program);
    if (!found) {
      close_logs();
      return fail(Error("program not found").context(spawn_label));
    }
    program = *found;
  }

  std::vector<std::string> argv_store;
  argv_store.reserve(cmd.args.size() + 1);
  argv_store.push_back(program.string());
  for (const auto& a : cmd.args) argv_store.push_back(a);
  // Pointers are taken once `argv_store` is complete; adding strings later could move them and
  // leave argv dangling. The null entry ends the list, as exec requires.
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // dup2 clears close-on-exec on its target, so descriptors 1 and 2 survive the exec while the
  // originals close by themselves.
  posix_spawn_file_actions_adddup2(&actions, log_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  if (!cmd.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.working_dir.c_str());
  // The game starts with default signal handling whatever the launcher's
  // threads block or ignore.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_logs();
  // posix_spawn returns its error number directly, so `rc` is reported rather than errno.
  if (rc != 0) return fail(Error(errno_text(rc)).context(spawn_label));

  int pidfd = pidfd_open_(pid);
  if (pidfd < 0) {
    // Without a pidfd the game could not be tracked, so it is killed and reaped here instead of
    // being left running unowned.
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(Error(errno_text(e)).context(spawn_label));
  }
  GameProcess child(pid, pidfd);

  if (telemetry) {
    set_game_pid(*telemetry, child.pid());
    append_event(*telemetry, "minecraft", "info",
                 "spawned mc: java=" + java_exe.string() + " game_dir=" + game_dir.string());
    // The thread needs its own descriptor because the caller may destroy the GameProcess, and
    // close its pidfd, while the log is still being read.
    int tail_fd = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    bool started = spawn_named("ozo-mc-log-tail", [log_path, telemetry, tail_fd] {
      game_log_tail(log_path, telemetry, tail_fd);
    });
    // A started thread owns `tail_fd` and closes it; if it never started, the descriptor is still
    // ours to close.
    if (!started && tail_fd >= 0) ::close(tail_fd);
  }
  return child;
}

void game_log_tail(const std::filesystem::path& log_path, std::shared_ptr<TelemetryState> telemetry, int game_pidfd,
                   LogTailTiming timing) {
  // Takes ownership of the descriptor before the first return, so it is closed on each way out,
  // including the one without telemetry.
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } pidfd_guard{game_pidfd};
  if (!telemetry) return;

  auto wait = [&](std::chrono::milliseconds d) {
    // Wakes early when the game ends.
    if (game_pidfd >= 0)
      pidfd_ended(game_pidfd, static_cast<int>(d.count()));
    else
      std::this_thread::sleep_for(d);
  };

  wait(timing.first_wait);
  int failures = 0;
  LogLineReader reader;
  auto forward = [&](std::string_view line) {
    if (!line.empty()) append_game_log_line(*telemetry, utf8_lossy(line));
    return true;
  };

  while (true) {
    // Sampled before reading, so that reaching the end afterwards means
    // everything the game wrote has been seen.
    bool ended = pidfd_ended(game_pidfd, 0);
    int fd = ::open(log_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Counts failures in a row, since a successful open resets it. With a limit of 3, the fourth
      // consecutive failure ends the tail.
      if (++failures > timing.max_failures) return;
      wait(timing.poll);
      continue;
    }
    failures = 0;
    // The log is opened anew for each pass, while the one reader lives across them and carries its
    // state along.
    reader.pass(fd, forward);
    ::close(fd);
    // If the game writes a last line and exits after the sample, `ended` is still false and
    // another pass picks that line up.
    if (ended) {
      // The game is gone and its log was read to the end.
      reader.flush(forward);
      return;
    }
    // Returns at once when the game has ended meanwhile, so the final pass is not delayed by a
    // full poll interval.
    wait(timing.poll);
  }
}

}  // namespace ozo
