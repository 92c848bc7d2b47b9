/*
 * Runs one App frame inside an ImGui frame and carries its results back to the window loop.
 * AppFrame::run resets the screens' close flag, lets update_frame call the screens, then collects
 * quit, a cancelled close and the clear colour. A title-bar close passes through two flags:
 * main_window sets title_bar_closed_, run turns it into close_pending_, and a later run hands that
 * to the update as a close request. AppFrame::poll goes through the same update between GUI
 * frames, with a zero time step.
 */
#include "ui/shell/frame.h"

#include "core/serial_worker.h"
#include "core/thread.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/tray.h"
#include "core/channel.h"
#include "ui/kit/colour.h"
#include "ui/kit/embedded.h"
#include "ui/kit/focus.h"
#include "ui/kit/widgets.h"
#include "ui/pages/access_denied.h"
#include "ui/pages/splash.h"
#include "ui/pages/update_banner.h"
#include "ui/shell/frame_window.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pages.h"

namespace ozo::ui {

namespace {

constexpr Color32 kBanFill = Color32::opaque(10, 10, 10);

// A borderless, padless window over the whole display that the screen
// draws into; transparent unless `fill` is given.
template <class F>
void central_area(const char* id, std::optional<Color32> fill, F&& body) {
  const ImRect area = display_rect();
  ImGui::SetNextWindowPos(area.Min);
  ImGui::SetNextWindowSize(area.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  // NoBringToFrontOnFocus matters because this window covers the display: a click on it would
  // otherwise raise it over the windows drawn above it, such as the update banner.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  if (fill)
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_vec4(*fill));
  else
    flags |= ImGuiWindowFlags_NoBackground;
  ImGui::Begin(id, nullptr, flags);
  // Colour and style values are needed by Begin alone. They are popped before the body runs so
  // that its child windows and popups start from the normal style; the count must match the four
  // pushes above.
  if (fill) ImGui::PopStyleColor();
  ImGui::PopStyleVar(4);
  body(area);
  ImGui::End();
}

}  // namespace

// ImGui draws in absolute coordinates and the viewport need not start at (0, 0), so its position
// is part of both corners.
ImRect display_rect() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return ImRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
}

LauncherScreens::LauncherScreens(GLFWwindow* window, TextureStore* textures, std::function<void()> exit_process)
    : window_(window),
      textures_(textures),
      exit_process_(std::move(exit_process)),
      remote_textures_(textures),
      controls_(window) {
  // An empty function is replaced here, which lets access_denied call exit_process_ without
  // testing it.
  if (!exit_process_) exit_process_ = [] {
    // What the storage worker still holds (the ban's sign-out) is written
    // first.
    SerialWorker::drain_all();
    end_process_now(0);
  };
}

void LauncherScreens::ensure_assets() {
  // prefetch_ is null until the splash has started it, so this call can also come with no prefetch
  // at all.
  if (textures_) ensure_ui_assets(assets_, *textures_, embedded_asset_sources(), prefetch_.get());
}

void LauncherScreens::splash(const App& app) {
  central_area("##ozo-splash", std::nullopt, [&](const ImRect& area) {
    splash_screen({.step_text = app.step_text,
                   .checks = app.check_order,
                   .states = app.check_states,
                   .bar_limit = app.splash_time_share(),
                   .assets = &assets_,
                   .textures = textures_},
                  area);
  });
  if (!textures_) return;
  // The first frame carries the logo alone; from the next one on, the other
  // pictures decode on a worker and are registered as they come.
  if (!prefetch_ && ++splash_frames_ >= 2) {
    // Reached on the second splash call with textures: the counter is 1 after the first and 2
    // after the second. Once prefetch_ exists the test stops before counting. Slots already
    // filled, such as a loaded logo, are left out of the list.
    std::vector<AssetSource> rest;
    for (const AssetSource& s : embedded_asset_sources())
      if (!(assets_.*(s.slot))) rest.push_back(s);
    // The callback outlives this call, so it keeps its own copy of the repaint handle and does not
    // refer to the App.
    prefetch_ = std::make_unique<AssetPrefetch>(rest, [repaint = app.gui_context] {
      if (repaint) repaint->request();
    });
  }
  if (prefetch_) ensure_ui_assets(assets_, *textures_, embedded_asset_sources(), prefetch_.get());
}

void LauncherScreens::access_denied(std::string_view reason) {
  bool close = false;
  central_area("##ozo-access-denied", kBanFill,
               [&](const ImRect& area) { close = access_denied_screen(reason, area).close_clicked; });
  // The click is only noted inside the body and acted on here, after End: an exit_process_ that
  // returns must find ImGui's window stack balanced.
  if (close) exit_process_();
}

void LauncherScreens::main_window(App& app) {
  controls_.update(ImGui::GetIO().MouseDown[0]);
  // Made on the first main-window frame and kept from then on; without a window it stays empty and
  // the view gets a null shape.
  if (!shape_ && window_) shape_.emplace(native_shape_target(window_));
  TitleBarAction action;
  // Known before the pages draw: their tooltips give way to the dialog.
  set_modal_dialog_open(app.show_reinstall_dialog || app.settings.storage_confirm);
  central_area("##ozo-main", std::nullopt, [&](const ImRect& area) {
    // The order counts: the custom background may change backdrop_, ensure_backdrop completes it,
    // and glass_backdrop below reads the result for this frame.
    custom_bg_frame_step(*app.custom_bg, backdrop_, textures_);
    ensure_backdrop(backdrop_, textures_);
    const MainWindowPieces pieces = main_window_pieces({.app = app,
                                                        .assets = assets_,
                                                        .textures = textures_,
                                                        .remote_textures = &remote_textures_,
                                                        .backdrop = &backdrop_,
                                                        .glass = glass_backdrop(backdrop_, area)});
    const MainWindowView view{.page = app.page,
                              .open_project = app.open_project,
                              .detail_anim = app.project_view_anim,
                              .shape = shape_ ? &*shape_ : nullptr};
    action = render_main_window(view, pieces, area).title_bar;
  });
  controls_.apply(action);
  // Closing is just recorded here. AppFrame::run reads the flag after the update, so the App can
  // still answer the close as it would one from the system.
  if (action.close) title_bar_closed_ = true;
}

BannerClicks LauncherScreens::update_banner(std::string_view text) {
  const UpdateBannerClicks clicks = show_update_banner(text);
  return {.restart = clicks.restart, .dismiss = clicks.dismiss};
}

AppFrame::AppFrame(std::unique_ptr<App> app, std::shared_ptr<GlfwAppWindow> window, LauncherScreens screens,
                   FrameSystem system)
    : app_(std::move(app)), window_(std::move(window)), screens_(std::move(screens)), system_(std::move(system)) {}

AppFrame::~AppFrame() = default;

FrameOutcome AppFrame::run(bool close_requested, bool shown) {
  // Must come before the update: a flag left over from the last frame would make one click on the
  // close button ask again after every frame.
  screens_.begin_frame();
  const ImGuiIO& io = ImGui::GetIO();
  // Kept for poll, which reports this same time until the next GUI frame.
  last_time_ = ImGui::GetTime();
  const ToolkitFrame frame{.input = {.time = last_time_, .dt = io.DeltaTime},
                           .close_requested = close_requested || std::exchange(close_pending_, false),
                           .shown = shown};
  const bool quit = update_frame(*app_, frame, screens_, system_);
  // Every button of the frame is known now: Tab moves between them.
  finish_keyboard_focus();

  // The title bar's close takes effect in the next frame, as a system close
  // would.
  if (screens_.title_bar_closed()) {
    close_pending_ = true;
    // Without this request the loop could sleep until some other event, and the pending close
    // would wait with it.
    if (app_->gui_context) app_->gui_context->request();
  }
  FrameOutcome out;
  out.quit = quit;
  // Read after the update, so a close cancelled during it is reported in the same frame. Taking
  // the flag clears it, so one cancellation is reported once.
  out.cancel_close = window_ && window_->take_cancel_close();
  out.clear = clear_color(*app_);
  return out;
}

bool AppFrame::poll() {
  // The result is the difference between two readings of the take counter, so update_frame need
  // not report which of its channels delivered something.
  const std::uint64_t before = channel_takes_here();
  const ToolkitFrame frame{.input = {.time = last_time_, .dt = 0.0f}, .shown = true, .poll_only = true};
  (void)update_frame(*app_, frame, screens_, system_);
  return channel_takes_here() != before;
}

std::unique_ptr<AppFrame> create_launcher_frame(GLFWwindow* window, TextureStore& textures,
                                                std::shared_ptr<WindowCommandQueue> commands, RepaintHandle repaint) {
  auto app_window = std::make_shared<GlfwAppWindow>(window, std::move(commands));
  // The environment gets its own reference before app_window is moved into the frame below. App
  // and frame thus share one object, and a close cancelled through the App's side is seen by run.
  AppEnv env = system_app_env(std::move(repaint), app_window);
  // Runs when the environment's user calls it, not here; a tray that cannot be created becomes an
  // empty optional.
  env.make_tray = [](RepaintHandle r) -> std::optional<Tray> {
    auto entry = create_tray(std::move(r), embedded::ozo_window_icon_bytes());
    if (!entry) return std::nullopt;
    return Tray{std::move(entry->entry), std::move(entry->rx)};
  };
  // No exit function is passed, so the access-denied button uses the default one, which drains the
  // storage workers before ending the process.
  return std::make_unique<AppFrame>(build_app(std::move(env)), std::move(app_window),
                                    LauncherScreens(window, &textures));
}

}  // namespace ozo::ui
