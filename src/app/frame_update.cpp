#include "app/frame_update.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "core/files.h"
#include "core/utf8_text.h"
#include "ozo/deployment.h"
#include "platform/words.h"
#include "sync/sync_messages.h"
#include "update/install_dir.h"
#include "update/version.h"

namespace ozo {

namespace fs = std::filesystem;
namespace vc = viewport_commands;

FrameSystem system_frame_system() {
  return FrameSystem{
      .current_exe = [] { return current_exe_path(); },
      .spawn_and_exit = [](const fs::path& program) { spawn_and_exit(program); },
  };
}

std::array<float, 4> clear_color(const App& app) {
  if (app.checks_done) return {2.0f / 255.0f, 3.0f / 255.0f, 3.0f / 255.0f, 1.0f};
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

std::string update_banner_text(const std::optional<std::string>& staged_version) {
  if (staged_version && !staged_version->empty()) return "Обновление " + *staged_version + " готово — перезапустить";
  return "Обновление готово — перезапустить";
}

std::optional<std::string> healthy_marker_version(const char* launch_version) {
  const std::string built(deployment::kLauncherVersion);
  if (!launch_version) return built;
  const std::string_view raw(launch_version);
  if (!is_valid_utf8(raw)) return built;
  const std::string_view v = trim_unicode(raw);
  if (v.empty()) return built;
  if (!is_valid_version_text(v)) return std::nullopt;
  return std::string(v);
}

void write_healthy_marker(const fs::path& exe, WallTime wall_now) {
  auto bin = install_bin_dir(exe);
  if (!bin) return;

  if (auto v = healthy_marker_version(std::getenv("OZO_LAUNCH_VERSION"))) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wall_now.time_since_epoch()).count();
    const std::string stamp = std::to_string(secs < 0 ? 0 : secs);
    const fs::path marker = *bin / (std::string(kHealthyMarkerPrefix) + *v + ".txt");
    if (auto written = write_file_atomic(marker, stamp); !written)
      std::cerr << "updater: write healthy marker failed: " << written.error().text() << "\n";
  } else {
    std::cerr << "updater: write healthy marker failed: OZO_LAUNCH_VERSION is not a version text\n";
  }

  std::error_code ec;
  fs::remove(*bin / std::string(kLaunchingMarker), ec);
}

namespace {

// A regular file (or a link to one) that can be started.
bool is_program(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

void restart_for_update(App& app, const FrameSystem& system) {
  if (app.game_process) {
    GameProcess game = std::move(*app.game_process);
    app.game_process.reset();
    game.kill();
  }

  auto exe = system.current_exe();
  if (!exe) {
    std::cerr << "restart_for_update: current_exe failed: " << exe.error().text() << "\n";
    return;
  }

  // The core runs as <bin>/core-<version>/launcher-core; OZO_BIN_DIR plays no
  // part here.
  const fs::path core_dir = exe->parent_path();
  if (!exe->has_relative_path() || !core_dir.has_relative_path()) {
    std::cerr << "restart_for_update: no host/staged exe found, relaunching self\n";
    system.spawn_and_exit(*exe);
    return;
  }
  const fs::path bin = core_dir.parent_path();

  const fs::path host = bin / host_exe_name();
  if (is_program(host)) {
    std::cerr << "restart_for_update: relaunch via host " << path_utf8(host) << "\n";
    system.spawn_and_exit(host);
    return;
  }
  if (app.staged_version && is_valid_version_text(*app.staged_version)) {
    const fs::path core = core_exe_path(bin, *app.staged_version);
    if (is_program(core)) {
      std::cerr << "restart_for_update: host not found, relaunch staged core " << path_utf8(core) << "\n";
      system.spawn_and_exit(core);
      return;
    }
  }
  std::cerr << "restart_for_update: no host/staged exe found, relaunching self\n";
  system.spawn_and_exit(*exe);
}

namespace {

// How long a quit waits for a cancelled sync to let go of its files.
constexpr std::chrono::seconds kQuitSyncGrace{3};

void repaint_now(const App& app) {
  if (app.gui_context) app.gui_context->request();
}

// Without a tray nothing could bring a hidden window back: closing quits. A
// running sync is told to stop and given a moment to close its files (its
// partial downloads resume at the next Play); a running game keeps running.
void quit_without_tray(App& app) {
  if (app.sync_cancel) {
    app.sync_cancel->store(true);
    const auto deadline = std::chrono::steady_clock::now() + kQuitSyncGrace;
    // Its messages no longer matter; the end of the channel is the sign.
    while (app.sync_rx && app.sync_rx.recv_until(deadline).has_value()) {
    }
  }
  flush_launcher_log();
}

void handle_close_request(App& app, AppWindow* window) {
  if (window) window->viewport(vc::CancelClose{});
  if (!app.tray) {
    if (window) window->viewport(vc::Minimise{});
    return;
  }
  app.window_visible = false;
  if (window) window->hide();
}

void handle_tray_commands(App& app, AppWindow* window) {
  if (!app.tray) return;
  std::optional<TrayCommand> last;
  for (;;) {
    auto got = app.tray->tray_rx.try_recv();
    if (!got.has_value()) break;
    last = *got.value;
  }
  if (!last) return;
  switch (*last) {
    case TrayCommand::Open:
      app.window_visible = true;
      if (window && window->exists()) {
        window->command(WindowCommand::Restore);
        window->command(WindowCommand::Show);
        window->command(WindowCommand::Raise);
      }
      repaint_now(app);
      break;
    case TrayCommand::Hide:
      app.window_visible = false;
      if (window) window->hide();
      break;
  }
}

void size_splash(App& app, AppWindow* window) {
  if (app.splash_sized) return;
  if (window) {
    window->viewport(vc::InnerSize{kSplashSize});
    window->viewport(vc::MinInnerSize{kSplashSize});
    window->viewport(centred_position(window->monitor_size(), kSplashSize, kSplashFallbackPosition));
  }
  app.splash_sized = true;
}

}  // namespace

bool update_frame(App& app, const ToolkitFrame& frame, FrameScreens& screens, const FrameSystem& system) {
  AppWindow* window = app.env.window.get();
  if (frame.close_requested) app.take_tray(true);
  if (frame.close_requested && !app.tray && !kCloseWithoutTrayMinimises) {
    quit_without_tray(app);
    return true;
  }

  if (std::holds_alternative<PlayPhase::Ready>(app.play_phase)) app.activity_instance.reset();
  if (frame.close_requested) handle_close_request(app, window);
  handle_tray_commands(app, window);

  // Hidden in the tray: only the job poll, at a low rate. A window shown
  // from outside (the tray listener, a second launch) counts as visible.
  if (!app.window_visible) {
    if (window && window->exists() && !window->visible()) {
      app.poll_jobs(frame.input);
      if (app.gui_context) app.gui_context->request_after(kHiddenPollInterval);
      return false;
    }
    app.window_visible = true;
    repaint_now(app);
  }

  app.poll_jobs(frame.input);
  // What the poll changed is drawn by the frame the loop runs next.
  if (frame.poll_only) return false;
  // Minimised: what the jobs changed is drawn once the window is back.
  if (!frame.shown) {
    if (app.gui_context) app.gui_context->request_after(kHiddenPollInterval);
    return false;
  }

  // The splash decodes its logo alone, so it shows at once; the other
  // pictures wait for the first frame that can draw them.
  if (!app.checks_done) {
    size_splash(app, window);
    app.note_splash_drawn();
    screens.splash(app);
    return false;
  }
  screens.ensure_assets();

  if (!app.healthy_written) {
    if (auto exe = system.current_exe()) write_healthy_marker(*exe, app.env.clock->wall_now());
    app.healthy_written = true;
  }

  if (app.ban_reason) {
    screens.access_denied(*app.ban_reason);
    return false;
  }
  screens.main_window(app);

  if (app.update_ready && !app.update_banner_dismissed) {
    const BannerClicks clicks = screens.update_banner(update_banner_text(app.staged_version));
    if (clicks.restart) restart_for_update(app, system);
    if (clicks.dismiss) app.update_banner_dismissed = true;
  }
  return false;
}

}  // namespace ozo
