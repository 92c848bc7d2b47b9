// A GLFW window with an OpenGL 3.3 core context and an ImGui context running
// on it through ImGui's GLFW and OpenGL 3 backends, with the theme
// installed. UI thread only (GLFW is main-thread only).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/error.h"
#include "core/image.h"
#include "ui/kit/input_queue.h"
#include "ui/kit/texture.h"

struct GLFWwindow;

namespace ozo::ui {

struct WindowOptions {
  int width = 1180;
  int height = 700;
  std::string title = "OZO Launcher";
  bool decorated = false;
  bool transparent = false;  // framebuffer with alpha, for the rounded and pill shapes
  bool resizable = false;
  bool floating = false;  // always on top
  bool visible = true;
};

// Input reached ImGui in the frame just begun (call after NewFrame): a click
// or release, a key going down or up, text, the wheel.
bool frame_took_input(const ImGuiIO& io);

// Device pixels per point of `window`: the display scale Windows reports for
// its monitor (GLFW's content scale), 1 elsewhere (X11 windows are laid out in
// pixels as they are). Window sizes and positions in points are multiplied by
// it; the frame is laid out in points.
float window_ui_scale(GLFWwindow* window);

class GlWindow {
 public:
  static Result<std::unique_ptr<GlWindow>> open(const WindowOptions& options);
  ~GlWindow();
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;

  GLFWwindow* native() const { return window_; }
  ImGuiContext* imgui() const { return imgui_; }
  TextureStore& textures() { return *textures_; }

  // Bakes fonts asked for in earlier frames (uploading the atlas again), then
  // starts the backends' and ImGui's frame. `input`, when given, runs after
  // the backends read the devices, to override io (tests).
  void begin_frame(const std::function<void(ImGuiIO&)>& input = {});
  // Renders the frame over the clear colour (straight RGBA, 0..1) into the
  // back buffer; `present` swaps it to the screen.
  void end_frame(std::array<float, 4> clear);
  void present();
  // Ends a frame that is not shown (the window is hidden): nothing is drawn.
  void end_frame_unseen();

  // Events the window received (input, focus, expose, size, minimise)
  // since it opened; the frame loop compares counts.
  std::uint64_t events() const { return events_; }
  void note_event() { ++events_; }
  // The frame begun last took input (a click or release, a key, text, the
  // wheel), or input waits for the next one.
  bool took_input() const { return took_input_ || input_pending(); }

  // Waits for the fonts being baked and swaps them in (screenshots want
  // every face baked).
  void settle_fonts();

  // Input in the order the window system sent it, fed to ImGui a frame's
  // worth at a time (ui/kit/input_queue.h). ImGui 1.86 reads the pointer's
  // place once per frame too: each event keeps where the pointer was, so a
  // click is seen where it was made.
  void note_cursor(double x, double y);
  void note_input(InputEvent event);
  void note_key(int key, int action);
  // Input that waits for a frame of its own.
  bool input_pending() const { return !input_.empty(); }

  // The back buffer as RGBA, rows top to bottom (call after end_frame,
  // before present).
  RgbaImage read_pixels() const;

 private:
  GlWindow() = default;
  void swap_fonts();
  // Every face the screens draw with, once, after the first frame: its bake
  // would compete with that frame for the processor.
  void ask_for_screen_faces();
  void feed_input(ImGuiIO& io);
  int held_mods() const;
  // The frame in points over a window in pixels, and the fonts' density.
  void apply_ui_scale(ImGuiIO& io);

  GLFWwindow* window_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  bool glfw_backend_ = false;
  bool gl_backend_ = false;
  std::uint64_t events_ = 0;
  std::optional<std::pair<double, double>> cursor_;  // the last place the pointer was reported at
  InputQueue input_;
  unsigned modifier_keys_ = 0;  // held, as the queued key events leave them
  bool took_input_ = false;
  std::unique_ptr<TextureStore> textures_;
  unsigned font_texture_ = 0;  // the atlas, uploaded by the window itself
  bool screen_faces_asked_ = false;
};

}  // namespace ozo::ui
