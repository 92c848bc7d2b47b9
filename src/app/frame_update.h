// The App's per-frame entry: what the launcher window does and shows in one
// frame. A close request hides the window to the tray (or minimises it when
// there is no tray), the tray's commands are applied, a hidden window only
// keeps the job poll turning, and otherwise exactly one screen is drawn: the
// start-up splash, the access-denied screen, or the main window with the
// update-ready banner. Once the checks are over, the healthy marker of the
// running build goes into the install folder; the banner's restart hands
// over to the host program, the staged build or this program again.
//
// The drawing is behind FrameScreens, so every decision here runs headless.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/error.h"

namespace ozo {

// What the user clicked on the update-ready banner in this frame.
struct BannerClicks {
  bool restart = false;
  bool dismiss = false;
};

// The screens one frame may draw. The GUI side draws them into a
// full-window area; tests record the calls.
class FrameScreens {
 public:
  virtual ~FrameScreens() = default;
  // Loads the embedded pictures the first time they are needed.
  virtual void ensure_assets() = 0;
  // The start-up splash, on a fully transparent area.
  virtual void splash(const App& app) = 0;
  // The device-ban screen, on an opaque rgba(10, 10, 10) area.
  virtual void access_denied(std::string_view reason) = 0;
  // The main window, on a transparent area.
  virtual void main_window(App& app) = 0;
  // The banner anchored at the bottom centre, over the main window.
  virtual BannerClicks update_banner(std::string_view text) = 0;
};

// What the frame asks of the system; tests replace the hand-off so that
// nothing exits.
struct FrameSystem {
  std::function<Result<std::filesystem::path>()> current_exe;
  // Starts the program detached and ends this process (never returns in the
  // launcher; a test's version records and returns).
  std::function<void(const std::filesystem::path&)> spawn_and_exit;
};

// /proc/self/exe and the real hand-off.
FrameSystem system_frame_system();

// What the toolkit reports for the frame.
struct ToolkitFrame {
  FrameInput input;
  // The user asked to close the window (system close or the title bar).
  bool close_requested = false;
  // The window is on screen; minimised or unmapped it is not, and then the
  // frame only polls the jobs.
  bool shown = true;
  // Shown, but only a job poll is due: the jobs are polled, nothing drawn.
  bool poll_only = false;
};

// One frame. UI thread only. True when a close request went through (no
// tray): the frame loop then ends and the launcher with it.
bool update_frame(App& app, const ToolkitFrame& frame, FrameScreens& screens, const FrameSystem& system);

// The colour the window is cleared with (straight RGBA, 0..1): near-black
// once the checks are done, fully transparent while the splash shows.
std::array<float, 4> clear_color(const App& app);

// "Обновление {v} готово — перезапустить", or without a version when none
// (or an empty one) is staged.
std::string update_banner_text(const std::optional<std::string>& staged_version);

// The version the healthy marker is named after: OZO_LAUNCH_VERSION trimmed
// when it is set, valid UTF-8 and not blank, else this build's version.
// Nothing when the value is not a version text (it becomes part of a file
// name, so "../x" or "a/b" must never reach the disk).
std::optional<std::string> healthy_marker_version(const char* launch_version);

// Writes "healthy-{v}.txt" (Unix seconds of `wall_now`) into the install bin
// folder of `exe` and removes "launching.txt" there. Failures are printed,
// never retried.
void write_healthy_marker(const std::filesystem::path& exe, WallTime wall_now);

// Ends a running game, then starts bin/OZOLauncher, else the staged
// bin/core-{v}/launcher-core, else this executable again. Returns only when
// the running executable cannot be found (the banner stays for another try)
// or when `system.spawn_and_exit` returns (tests).
void restart_for_update(App& app, const FrameSystem& system);

inline constexpr std::chrono::milliseconds kHiddenPollInterval{600};
inline constexpr WindowSize kSplashSize{420.0f, 64.0f};
inline constexpr viewport_commands::OuterPosition kSplashFallbackPosition{750.0f, 508.0f};
inline constexpr std::string_view kHealthyMarkerPrefix = "healthy-";
inline constexpr std::string_view kLaunchingMarker = "launching.txt";

}  // namespace ozo
