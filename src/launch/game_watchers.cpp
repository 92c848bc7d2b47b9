#include "launch/game_watchers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <thread>

#include "core/line_reader.h"
#include "startup/data_dir.h"
#include "telemetry/records.h"

namespace ozo {

namespace fs = std::filesystem;

std::optional<fs::path> game_log_path(std::string_view instance_id) {
  auto dir = instance_dir(instance_id);
  if (!dir) return std::nullopt;
  return instance_game_log_path(*dir);
}

fs::path instance_game_log_path(const fs::path& instance_dir) { return instance_dir / "profile" / "minecraft.log"; }

void game_exit_watcher(LauncherWindowHandle window, RepaintHandle repaint, std::uint32_t pid, int pidfd) {
  if (pidfd < 0) pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) {
    std::cerr << "watcher: OpenProcess(" << pid << ") failed\n";
  } else {
    // Readable once the process has ended; waiting this way leaves reaping
    // (and the exit code) to the job loop.
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, -1);
    while (r < 0 && errno == EINTR);
    ::close(pidfd);
    std::cerr << "watcher: pid " << pid << " exited (WaitForSingleObject ret=" << (r > 0 ? 0 : -1) << ")\n";
  }
  if (window && window->exists()) {
    window->command(WindowCommand::Restore);
    window->command(WindowCommand::Show);
    window->command(WindowCommand::Raise);
  }
  if (repaint) repaint->request();
}

void follow_file_lines(fs::path path, Sender<std::string> lines, std::shared_ptr<std::atomic<bool>> stop,
                       FollowTiming timing) {
  auto stopped = [&] { return stop && stop->load(); };

  const auto start = std::chrono::steady_clock::now();
  while (true) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) break;
    if (stopped()) return;
    if (std::chrono::steady_clock::now() - start > timing.appear_limit) return;
    std::this_thread::sleep_for(timing.appear_poll);
  }

  LogLineReader reader;
  while (true) {
    if (stopped()) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::this_thread::sleep_for(timing.pass_wait);
      continue;
    }
    bool receiver_gone = false;
    reader.pass(fd, [&](std::string_view text) {
      if (!lines.send(utf8_lossy(text))) {
        receiver_gone = true;
        return false;
      }
      return !stopped();
    });
    if (receiver_gone) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(timing.pass_wait);
    ::close(fd);
  }
}

}  // namespace ozo
