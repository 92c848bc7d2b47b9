// The two threads that accompany a running game: one brings the launcher
// window back when the game ends, one hands the game's log lines to the App.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/clock.h"
#include "core/repaint.h"
#include "platform/launcher_window.h"
#include "platform/process.h"

namespace ozo {

// <instance folder>/profile/minecraft.log; nothing for an id that is not one
// plain path component.
std::optional<std::filesystem::path> game_log_path(std::string_view instance_id);
std::filesystem::path instance_game_log_path(const std::filesystem::path& instance_dir);

// Body of "ozo-mc-watcher-{pid}": waits for the game to end, then restores
// and raises the launcher window (when there is one) and requests a repaint.
// `game` is the game's handle; without one the process is opened by `pid`,
// and when that fails the window is restored at once.
void game_exit_watcher(LauncherWindowHandle window, RepaintHandle repaint, std::uint32_t pid, ProcessHandle game = {});

struct FollowTiming {
  std::chrono::milliseconds appear_limit{10000};  // give up when the file is not there by then
  std::chrono::milliseconds appear_poll{100};
  std::chrono::milliseconds pass_wait{200};
  std::shared_ptr<const Clock> clock;  // the waits; none: the system clock
};

// Body of the log follower: sends every complete line of `path` (without its
// line feed and trailing carriage returns; invalid UTF-8 as U+FFFD) on
// `lines`, from the first byte on, starting over when the file shrinks. Ends
// when `stop` is set, when the receiver is gone (at its next pass), or when
// the file has not appeared within the limit.
void follow_file_lines(std::filesystem::path path, Sender<std::string> lines, std::shared_ptr<std::atomic<bool>> stop,
                       FollowTiming timing = {});

}  // namespace ozo
