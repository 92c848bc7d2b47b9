#include "launcher_gui.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/native_window.h"
#include "ui/context.h"
#include "ui/frame.h"
#include "ui/gl_window.h"
#include "core/image.h"

namespace ozo {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kPillWidth = 420;
constexpr int kPillHeight = 64;

// Frame requests from any thread; wakes the loop through GLFW's empty event.
class GlfwRepaint final : public Repaint {
 public:
  void request() override { request_at(std::chrono::steady_clock::now()); }
  void request_after(std::chrono::milliseconds delay) override {
    request_at(std::chrono::steady_clock::now() + delay);
  }
  // The earliest frame asked for.
  std::optional<SteadyTime> due() {
    std::lock_guard lock(mu_);
    return due_;
  }
  // Clears a request that has come due; a later one stays.
  void settle(SteadyTime now) {
    std::lock_guard lock(mu_);
    if (due_ && *due_ <= now) due_.reset();
  }

 private:
  void request_at(SteadyTime when) {
    {
      std::lock_guard lock(mu_);
      due_ = due_ ? std::min(*due_, when) : when;
    }
    glfwPostEmptyEvent();
  }
  std::mutex mu_;
  std::optional<SteadyTime> due_;
};

void apply_window_commands(GLFWwindow* window, WindowCommandQueue& queue) {
  for (WindowCommand c : queue.take()) {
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
}

void set_window_icon(GLFWwindow* window, std::span<const unsigned char> png) {
  auto icon = decode_image(png, ImageLimits{.max_side = 256, .max_pixels = 256 * 256});
  if (!icon) return;
  GLFWimage image{icon->width, icon->height, icon->pixels.data()};
  glfwSetWindowIcon(window, 1, &image);
}

}  // namespace

void run_frame(LauncherFrame& frame) {
  if (!frame.app) frame.app = ui::create_launcher_frame(frame.window, frame.gl->textures(), frame.commands, frame.repaint);
  const ui::FrameOutcome outcome = frame.app->run(frame.close_requested);
  frame.cancel_close = outcome.cancel_close;
  frame.quit = outcome.quit;
  frame.clear = outcome.clear;
}

Result<void> run_launcher_gui(std::span<const unsigned char> icon_png) {
  auto opened = ui::GlWindow::open({.width = kPillWidth,
                                    .height = kPillHeight,
                                    .title = std::string(kLauncherWindowTitle),
                                    .decorated = false,
                                    .transparent = true,
                                    .resizable = false,
                                    .floating = true,
                                    .visible = true});
  if (!opened) return fail(opened.error());
  ui::GlWindow& gl = **opened;
  GLFWwindow* window = gl.native();
  glfwSetWindowSizeLimits(window, kPillWidth, kPillHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
  set_window_icon(window, icon_png);

  auto repaint = std::make_shared<GlfwRepaint>();
  auto commands = std::make_shared<WindowCommandQueue>([] { glfwPostEmptyEvent(); });
  commands->set_present(true);

  LauncherFrame frame{.window = window, .gl = &gl, .commands = commands, .repaint = repaint, .first_frame = true};
  // Input settles over a frame or two (hover, release), so each wake draws two.
  int frames_left = 2;
  for (;;) {
    if (frames_left > 0) {
      glfwPollEvents();
    } else {
      if (auto due = repaint->due()) {
        const double wait = std::chrono::duration<double>(*due - std::chrono::steady_clock::now()).count();
        if (wait > 0) glfwWaitEventsTimeout(wait);
        else glfwPollEvents();
      } else {
        glfwWaitEvents();
      }
      frames_left = 2;
    }
    repaint->settle(std::chrono::steady_clock::now());
    apply_window_commands(window, *commands);

    frame.close_requested = glfwWindowShouldClose(window);
    frame.cancel_close = false;
    gl.begin_frame();
    run_frame(frame);
    gl.end_frame(frame.clear);
    gl.present();
    frame.first_frame = false;
    --frames_left;

    if (frame.quit) break;
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    if (auto in = ui::take_repaint_request()) {
      repaint->request_after(std::chrono::milliseconds(static_cast<long>(std::max(0.0, *in) * 1000.0)));
    }
  }
  commands->set_present(false);
  return {};
}

}  // namespace ozo
