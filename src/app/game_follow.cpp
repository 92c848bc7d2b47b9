// Following the running game from the job poll: its end or crash, and the
// lines of its log that tell when it is up.
#include <array>
#include <string_view>

#include "app/app.h"
#include "app/crash_report.h"
#include "core/files.h"
#include "core/thread.h"
#include "launch/launch_messages.h"

namespace ozo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::array<std::string_view, 3> kGameUpMarkers = {"Setting user:", "OpenAL initialized",
                                                            "Stopping worker threads"};

bool shows_game_up(std::string_view line) {
  for (auto marker : kGameUpMarkers)
    if (line.find(marker) != std::string_view::npos) return true;
  return false;
}

}  // namespace

void App::release_game() {
  if (!game_process) return;
  // A game that is let go while it still runs is waited for elsewhere, so it
  // does not stay a zombie once it ends.
  auto game = std::make_shared<GameProcess>(std::move(*game_process));
  game_process.reset();
  (void)spawn_named("ozo-mc-reaper", [game] { (void)game->wait(); });
}

void App::poll_game_exit() {
  if (!std::holds_alternative<PlayPhase::Playing>(play_phase)) return;
  const MonoTime t = now();
  if (last_exit_poll && std::chrono::duration_cast<std::chrono::milliseconds>(t - *last_exit_poll) <= kExitPollSpacing) {
    poll_after(300ms);
    return;
  }
  last_exit_poll = t;
  if (!game_process) return;
  auto exit = game_process->try_wait();
  if (!exit) {
    repaint_now();
    play_phase = PlayPhase::Error{report_launch_failure(env.data_dir, "wait: " + exit.error().text())};
    release_game();
    stop_log_follower();
    return;
  }
  if (!*exit) {
    poll_after(500ms);
    return;
  }
  end_of_game(game_exit_code(**exit));
}

void App::end_of_game(std::int32_t code) {
  repaint_now();
  game_process.reset();
  stop_log_follower();
  stop_play_session();
  if (!window_visible) {
    window_visible = true;
    if (env.window && env.window->exists()) {
      env.window->command(WindowCommand::Restore);
      env.window->command(WindowCommand::Show);
      env.window->command(WindowCommand::Raise);
    }
    repaint_now();
  }
  game_ready_seen = false;
  if (code == 0) {
    play_phase = PlayPhase::Ready{};
    status_text = "Minecraft завершён";
    return;
  }

  // The game that crashed is the activity's, not whatever is selected now.
  const std::string id = activity_or_selected().value_or("main");
  const fs::path folder = instance_folder(id).value_or(env.data_dir / "instances" / "main");
  const fs::path profile = folder / "profile";
  const fs::path log = profile / "minecraft.log";
  const std::string tail = read_log_tail(log).value_or(std::string(kEmptyLogTail));
  if (auto file = crash_file_to_open(profile, log, env.clock->wall_now()); file && env.open_url) {
    // The handler only takes absolute paths; the data folder may be relative.
    std::error_code ec;
    const fs::path shown = fs::absolute(*file, ec);
    if (!ec) (void)env.open_url(path_utf8(shown));
  }
  play_phase = PlayPhase::Error{crash_report_text(code, log, tail)};
}

void App::poll_game_log() {
  if (!game_log_rx) return;
  bool arrived = false;
  bool game_up = false;
  for (;;) {
    auto got = game_log_rx->try_recv();
    if (!got.has_value()) {
      if (got.disconnected()) game_log_rx.reset();
      break;
    }
    arrived = true;
    if (!game_ready_seen && shows_game_up(*got.value)) game_up = true;
    while (game_log.size() >= kGameLogLines) game_log.pop_front();
    game_log.push_back(std::move(*got.value));
  }
  if (game_up) {
    game_ready_seen = true;
    if (!tray) {
      if (env.window) env.window->viewport(viewport_commands::Minimise{});
    } else {
      window_visible = false;
      if (env.window && env.window->exists()) env.window->hide();
    }
  }
  if (arrived)
    repaint_now();
  else
    poll_after(200ms);
}

}  // namespace ozo
