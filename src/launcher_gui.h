// The launcher's window through GLFW and Dear ImGui: the start-up pill's
// window options, the window icon, and the frame loop (ui/shell/frame_loop.h) that
// calls run_frame once per pass.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "core/error.h"
#include "core/repaint.h"
#include "platform/launcher_window.h"

struct GLFWwindow;

namespace ozo {

namespace ui {
class GlWindow;
class AppFrame;
}

// What one frame gets.
struct LauncherFrame {
  GLFWwindow* window = nullptr;
  ui::GlWindow* gl = nullptr;
  // Window requests of workers (the game-exit watcher), applied by the loop.
  std::shared_ptr<WindowCommandQueue> commands;
  // Thread-safe frame requests, for workers.
  RepaintHandle repaint;
  bool first_frame = false;
  // The window is on screen (mapped, not minimised): only then is the frame
  // drawn; otherwise it only polls the jobs.
  bool shown = true;
  // The user asked to close the window in this frame; the frame sets
  // `cancel_close` to keep it (the window then stays and the loop goes on).
  bool close_requested = false;
  bool cancel_close = false;
  // The frame ended the launcher (a close without a tray, also from the
  // title bar): the loop stops.
  bool quit = false;
  // Colour the window is cleared with before the frame is painted (straight
  // RGBA); fully transparent shows only what the frame draws.
  std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 0.0f};
  // The application and its screens, built on the first frame; dropped
  // before the window so that its textures go while the context is current.
  std::unique_ptr<ui::AppFrame> app;
};

// The frame body, called inside ImGui's frame. The first call is where the
// application object gets built; every call then updates and draws it.
void run_frame(LauncherFrame& frame);

// Opens the window with the given icon (PNG; an icon that does not decode is
// left out silently) and runs frames until the window closes. Fails when the
// window cannot be opened.
Result<void> run_launcher_gui(std::span<const unsigned char> icon_png);

}  // namespace ozo
