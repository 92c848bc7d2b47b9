// The Play banner at the top of a project page: the project's picture with
// its glow (or the placeholder letter), the title block, the official
// badge, the Play button with every phase of the Play flow, the open-folder
// and reinstall squares and the error and download strips above them.
//
// The banner keeps no state: it reads the App and leaves one-shot requests
// (`App::play_pressed`, `App::reinstall_pressed`) for the job poll.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/colour.h"
#include "ui/kit/painters.h"
#include "ui/pages/page_context.h"
#include "ui/pages/remote_texture.h"

namespace ozo::ui {

// ---- pure rules, tested without a frame ----

// "#RRGGBB" after trimming blanks and every leading "#"; anything else is
// ACCENT.
Color32 banner_accent(std::string_view accent_color);

// The server's access state as the current instance's access answer says.
enum class AccessLock { Open, Maintenance, Premiere };
struct BannerPlayState {
  std::optional<std::string> current;  // the current instance's id
  PlayPhase phase;                     // the phase the banner shows
  AccessLock lock = AccessLock::Open;
  bool bypass = false;
  std::string message;  // the access answer's play_message
};
// The current instance is the selected one when listed, else the first; the
// phase is the App's while no other project is busy, else Ready.
BannerPlayState banner_play_state(const App& app);

// Connecting, Downloading, Verifying, Launching.
bool is_busy_phase(const PlayPhase& phase);

// The Play button's word and colour for a phase (`percent`: the animated
// progress in percent, shown while the download's total is known).
enum class LabelFace { Small, Percent, Word };  // proportional 14, monospace 20, monospace 18
struct PlayButtonLook {
  std::string label;
  Color32 base;
  bool busy = false;
  LabelFace face = LabelFace::Word;
};
PlayButtonLook play_button_look(const PlayPhase& phase, Color32 accent, float progress);

// The filled part of the pill `button` left of its progress end, as one
// convex polygon: 33 points while the end is in the left half-circle, 27
// between the half-circles, 51 in the right one.
std::vector<ImVec2> progress_polygon(const ImRect& button, float progress);

// The download line's parts.
std::uint64_t whole_speed(float animated_speed);
std::string speed_text(std::uint64_t bytes_per_second);
std::string eta_text(std::uint64_t bytes_done, std::uint64_t bytes_total, std::uint64_t bytes_per_second);
std::string download_line(const SyncProgress& progress, std::uint64_t bytes_per_second);

// The first line of an error that is not blank, trimmed; "Не удалось
// запустить" when there is none.
std::string play_error_line(std::string_view error);

// The locked panel's message: trimmed, cut to 78 characters and "…" beyond 80.
std::string locked_message(std::string_view play_message);

// ---- drawing ----

struct PlayBannerEnv {
  RemoteTextures* remote_textures = nullptr;  // null: no pictures (placeholder)
  std::optional<GlassBackdrop> glass;         // behind the error strip
};

// One frame of the banner of `instance` over `rect` in the current window.
void play_banner(App& app, const PlayBannerEnv& env, const ImRect& rect, const InstanceInfo& instance, float reveal);

// The project page's hook for the banner over the page context.
std::function<void(const ImRect&, const InstanceInfo&, float)> play_banner_hook(const PageContext& ctx);

}  // namespace ozo::ui
