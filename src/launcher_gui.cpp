#include "launcher_gui.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/native_window.h"
#include "ui/kit/context.h"
#include "ui/shell/frame.h"
#include "ui/shell/frame_loop.h"
#include "ui/kit/gl_window.h"
#include "core/first_frame.h"
#include "core/image.h"

namespace ozo {
namespace {

constexpr int kPillWidth = 420;
constexpr int kPillHeight = 64;

// True when there were commands.
bool apply_window_commands(GLFWwindow* window, WindowCommandQueue& queue) {
  const std::vector<WindowCommand> commands = queue.take();
  for (WindowCommand c : commands) {
    switch (c) {
      case WindowCommand::Restore:
        glfwRestoreWindow(window);
        break;
      case WindowCommand::Show:
        glfwShowWindow(window);
        break;
      case WindowCommand::Raise:
        glfwFocusWindow(window);
        break;
    }
  }
  return !commands.empty();
}

void set_window_icon(GLFWwindow* window, std::span<const unsigned char> png) {
  auto icon = decode_image(png, ImageLimits{.max_side = 256, .max_pixels = 256 * 256});
  if (!icon) return;
  GLFWimage image{icon->width, icon->height, icon->pixels.data()};
  glfwSetWindowIcon(window, 1, &image);
}

// The frame loop's window: GLFW's event wait, the window's state, and one
// App frame per pass.
class GlfwLoopHost final : public ui::FrameLoopHost {
 public:
  GlfwLoopHost(ui::GlWindow& gl, LauncherFrame& frame, WindowCommandQueue& commands, ui::FrameSchedule& schedule)
      : gl_(gl), frame_(frame), commands_(commands), schedule_(schedule) {}

  bool wait_events(std::optional<MonoTime> until) override {
    const std::uint64_t before = gl_.events();
    if (!until) {
      glfwWaitEvents();
    } else {
      const double wait = std::chrono::duration<double>(*until - std::chrono::steady_clock::now()).count();
      // A wait that ends a little early would cost a second wake for the
      // same frame: a few milliseconds late is the cheaper side.
      if (wait > 0)
        glfwWaitEventsTimeout(wait + 0.003);
      else
        glfwPollEvents();
    }
    const bool commanded = apply_window_commands(frame_.window, commands_);
    return commanded || gl_.events() != before;
  }

  bool shown() override {
    GLFWwindow* w = frame_.window;
    // The window opens hidden and shows after its first frame (below).
    if (frame_.first_frame) return true;
    return glfwGetWindowAttrib(w, GLFW_VISIBLE) == GLFW_TRUE && glfwGetWindowAttrib(w, GLFW_ICONIFIED) == GLFW_FALSE;
  }

  ui::PassOutcome pass(bool shown, bool poll_only) override {
    if (poll_only) {
      if (!frame_.app) return {};
      return {.changed = frame_.app->poll()};
    }
    // Events that came since the wait (the release after a press, a
    // command's own effects) are taken with this frame.
    const std::uint64_t before = gl_.events();
    glfwPollEvents();
    apply_window_commands(frame_.window, commands_);
    frame_.close_requested = glfwWindowShouldClose(frame_.window);
    frame_.cancel_close = false;
    frame_.shown = shown;
    gl_.begin_frame();
    run_frame(frame_);
    if (shown) {
      gl_.end_frame(frame_.clear);
      // Shown only now, sized, placed and drawn, just before its pixels go
      // out: earlier the window would sit black at the system's default
      // place, later the first frame would go to a window not yet there.
      if (frame_.first_frame) glfwShowWindow(frame_.window);
      gl_.present();
    } else {
      gl_.end_frame_unseen();
    }
    if (frame_.first_frame) first_frame_shown();
    frame_.first_frame = false;
    glfwSetWindowShouldClose(frame_.window, GLFW_FALSE);
    if (auto in = ui::take_repaint_request())
      schedule_.request_after(std::chrono::milliseconds(static_cast<long>(std::max(0.0, *in) * 1000.0)));
    return {.quit = frame_.quit, .took_input = gl_.took_input() || gl_.events() != before};
  }

 private:
  ui::GlWindow& gl_;
  LauncherFrame& frame_;
  WindowCommandQueue& commands_;
  ui::FrameSchedule& schedule_;
};

}  // namespace

void run_frame(LauncherFrame& frame) {
  if (!frame.app) frame.app = ui::create_launcher_frame(frame.window, frame.gl->textures(), frame.commands, frame.repaint);
  const ui::FrameOutcome outcome = frame.app->run(frame.close_requested, frame.shown);
  frame.cancel_close = outcome.cancel_close;
  frame.quit = outcome.quit;
  frame.clear = outcome.clear;
}

Result<void> run_launcher_gui(std::span<const unsigned char> icon_png) {
  hold_until_first_frame();
  auto opened = ui::GlWindow::open({.width = kPillWidth,
                                    .height = kPillHeight,
                                    .title = std::string(kLauncherWindowTitle),
                                    .decorated = false,
                                    .transparent = true,
                                    .resizable = false,
                                    .floating = true,
                                    .visible = false});
  if (!opened) return fail(opened.error());
  ui::GlWindow& gl = **opened;
  GLFWwindow* window = gl.native();
  const float scale = ui::window_ui_scale(window);
  glfwSetWindowSizeLimits(window, static_cast<int>(kPillWidth * scale), static_cast<int>(kPillHeight * scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  set_window_icon(window, icon_png);

  auto clock = system_clock();
  auto schedule = std::make_shared<ui::FrameSchedule>(clock, [] { glfwPostEmptyEvent(); });
  auto commands = std::make_shared<WindowCommandQueue>([] { glfwPostEmptyEvent(); });
  commands->set_present(true);

  LauncherFrame frame{.window = window, .gl = &gl, .commands = commands, .repaint = schedule, .first_frame = true};
  GlfwLoopHost host(gl, frame, *commands, *schedule);
  (void)ui::run_frame_loop(host, *schedule, *clock);
  first_frame_shown();  // nothing waits for a frame that never came
  // Workers keep these handles past the window's end.
  schedule->stop_waking();
  commands->set_present(false);
  // The App (and what it joins) goes while the window system is still up.
  frame.app.reset();
  return {};
}

}  // namespace ozo
