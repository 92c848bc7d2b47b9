/*
 * Runs beside a started game. One function blocks until the process has ended and then brings the
 * launcher window back; the other waits for the log to appear and then reads it in repeated
 * passes, sending each line through a channel. The two share no state, so each can run on its own
 * thread and end independently of the other.
 */
#include "launch/game_watchers.h"

#include <iostream>
#include <thread>

#include "core/line_reader.h"
#include "platform/file.h"
#include "startup/data_dir.h"
#include "telemetry/records.h"
#include "core/thread.h"
#include "core/utf8_text.h"

namespace ozo {

namespace fs = std::filesystem;

std::optional<fs::path> game_log_path(std::string_view instance_id) {
  auto dir = instance_dir(instance_id);
  if (!dir) return std::nullopt;
  return instance_game_log_path(*dir);
}

fs::path instance_game_log_path(const fs::path& instance_dir) { return instance_dir / "profile" / "minecraft.log"; }

void game_exit_watcher(LauncherWindowHandle window, RepaintHandle repaint, std::uint32_t pid, ProcessHandle game) {
  if (!game.valid()) {
    if (auto opened = ProcessHandle::open(pid)) game = std::move(*opened);
  }
  if (!game.valid()) {
    std::cerr << "watcher: OpenProcess(" << pid << ") failed\n";
  } else {
    // Waiting this way leaves reaping (and the exit code) to the job loop.
    const bool ended = game.wait_ended(std::chrono::milliseconds(-1));
    game = {};
    std::cerr << "watcher: pid " << pid << " exited (WaitForSingleObject ret=" << (ended ? 0 : -1) << ")\n";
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
  // Nobody reads the lines any more (a later launch took the slot): done.
  auto stopped = [&] { return (stop && stop->load()) || stop_requested() || !lines.receiver_alive(); };
  const Clock& clock = timing.clock ? *timing.clock : *system_clock();

  const auto start = clock.now();
  while (true) {
    // The file is looked for before the stop and time checks, so a log that already exists is
    // found without any sleep.
    if (file_status(path)) break;
    if (stopped()) return;
    if (clock.now() - start > timing.appear_limit) return;
    clock.sleep_for(timing.appear_poll);
  }

  // Created once, outside the loop, so what the reader remembers from one pass is still there when
  // the file is opened again for the next.
  LogLineReader reader;
  while (true) {
    if (stopped()) return;
    auto file = File::open(path);
    if (!file) {
      // A failed opening is retried for as long as nobody stops the follower; appear_limit covers
      // only the first wait above.
      clock.sleep_for(timing.pass_wait);
      continue;
    }
    bool receiver_gone = false;
    reader.pass(*file, [&](std::string_view text) {
      if (!lines.send(valid_utf8_lossy(text))) {
        receiver_gone = true;
        return false;
      }
      // Returning false ends the pass early, so a stop request takes effect between two lines and
      // not only after a long backlog.
      return !stopped();
    });
    if (receiver_gone) return;
    clock.sleep_for(timing.pass_wait);
    file->close();
  }
}

}  // namespace ozo
