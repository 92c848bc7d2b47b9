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

  std::uint64_t position = 0;
  std::uint64_t previous_length = 0;
  std::string partial;
  std::array<char, 8192> buf{};
  while (true) {
    if (stopped()) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::this_thread::sleep_for(timing.pass_wait);
      continue;
    }
    struct stat st {};
    std::uint64_t length = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Shorter than before (or than what was read): a new file; start over.
    if (length < previous_length || length < position) position = 0;
    if (length > position && ::lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0) {
      // Only whole lines move `position`; a line still being written is read
      // again, complete, in a later pass.
      partial.clear();
      bool reading = true;
      while (reading) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
          auto nl = chunk.find('\n');
          if (nl == std::string_view::npos) {
            partial.append(chunk);
            break;
          }
          partial.append(chunk.substr(0, nl + 1));
          chunk.remove_prefix(nl + 1);
          position += partial.size();
          std::string_view text = partial;
          while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
          while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
          if (!lines.send(utf8_lossy(text))) {
            ::close(fd);
            return;
          }
          partial.clear();
          if (stopped()) {
            reading = false;
            break;
          }
        }
      }
    }
    std::this_thread::sleep_for(timing.pass_wait);
    ::close(fd);
    previous_length = length;
  }
}

}  // namespace ozo
