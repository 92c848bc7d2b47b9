// The drawing side of the App's frame: the screens update_frame chooses,
// drawn from the App's fields into a full-window area, the title bar's
// actions applied to the GLFW window, and a close asked for from the title
// bar handed back to the next frame's update as a close request.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/frame_update.h"
#include "ui/pages/remote_texture.h"
#include "ui/pages/backdrop.h"
#include "ui/kit/texture.h"
#include "ui/kit/ui_assets.h"
#include "ui/shell/window_controls.h"
#include "ui/kit/window_shape.h"

struct GLFWwindow;

namespace ozo::ui {

class LauncherScreens final : public FrameScreens {
 public:
  // `window` may be null (headless: no window to drag or shape); so may
  // `textures` (no pictures). `exit_process` ends the launcher from the
  // access-denied screen's button (default: ends it at once with
  // exit code 0, nothing saved).
  LauncherScreens(GLFWwindow* window, TextureStore* textures, std::function<void()> exit_process = {});

  void ensure_assets() override;
  void splash(const App& app) override;
  void access_denied(std::string_view reason) override;
  void main_window(App& app) override;
  BannerClicks update_banner(std::string_view text) override;

  // The title bar's close button was clicked in this frame.
  bool title_bar_closed() const { return title_bar_closed_; }
  void begin_frame() { title_bar_closed_ = false; }
  const UiAssets& assets() const { return assets_; }

 private:
  GLFWwindow* window_;
  TextureStore* textures_;
  std::function<void()> exit_process_;
  UiAssets assets_;
  // The pictures other than the splash's logo, decoded off the UI thread
  // once the first splash frame is out.
  std::unique_ptr<AssetPrefetch> prefetch_;
  int splash_frames_ = 0;
  RemoteTextures remote_textures_;
  BackdropTextures backdrop_;
  WindowControls controls_;
  std::optional<WindowShape> shape_;
  bool title_bar_closed_ = false;
};

// What the frame loop does after a frame.
struct FrameOutcome {
  bool cancel_close = false;
  bool quit = false;  // the launcher ends: the loop stops after this frame
  std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 0.0f};
};

class GlfwAppWindow;

// The App and its screens on one window: one call per frame, inside the
// ImGui frame.
class AppFrame {
 public:
  AppFrame(std::unique_ptr<App> app, std::shared_ptr<GlfwAppWindow> window, LauncherScreens screens,
           FrameSystem system = system_frame_system());
  ~AppFrame();

  // `close_requested`: the system asked to close the window this frame;
  // `shown`: the window is on screen (else nothing is drawn).
  FrameOutcome run(bool close_requested, bool shown = true);
  // Only the job poll, outside any GUI frame (a frame with no widgets would
  // drop the widget being dragged or typed into). True when it took a
  // message from a worker.
  bool poll();

  App& app() { return *app_; }

 private:
  std::unique_ptr<App> app_;
  std::shared_ptr<GlfwAppWindow> window_;
  LauncherScreens screens_;
  FrameSystem system_;
  // The title bar asked to close in the previous frame.
  bool close_pending_ = false;
  // The input time of the last GUI frame: a poll between frames moves no
  // animation (the next frame's time step covers the time).
  double last_time_ = 0.0;
};

// The launcher's App built for the loop's window (on its first frame),
// with the tray: the window commands of workers go through `commands`,
// repaint requests through `repaint`.
std::unique_ptr<AppFrame> create_launcher_frame(GLFWwindow* window, TextureStore& textures,
                                                std::shared_ptr<WindowCommandQueue> commands, RepaintHandle repaint);

// The full-window rectangle of the current frame.
ImRect display_rect();

}  // namespace ozo::ui
