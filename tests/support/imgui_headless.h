// An ImGui context without a renderer for widget logic tests: the theme's
// fonts are baked, frames run with a set display size and time step, and
// pointer input goes in through ImGuiIO before each frame.
//
//   HeadlessUi ui;
//   ui.frame([] { settings_primary_button("Сохранить", 140, 40); });
//   ui.move_mouse({20, 20});
//   ui.frame(...);   // now hovered
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

namespace ozo::test {

class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 display = ImVec2(1180, 700));
  ~HeadlessUi();
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame of `dt` seconds. `draw` runs inside a window that covers the
  // display with no padding, no decoration and no background, its cursor
  // at (0, 0).
  void frame(const std::function<void()>& draw, float dt = 1.0f / 60.0f);

  // Input for the next frame.
  void move_mouse(ImVec2 pos);
  void press();
  void release();
  // A press and release at `pos` over three frames of `draw`.
  void click(ImVec2 pos, const std::function<void()>& draw);
  // The same click over three calls of `next_frame`, for a test whose frame
  // does more than draw (the job poll, its clock): each call runs one frame().
  void click_with(ImVec2 pos, const std::function<void()>& next_frame);
  // Keys are ImGuiKey_ values (the harness maps each to itself).
  void key_down(int key);
  void key_up(int key);
  void set_ctrl(bool down);
  // Text as the keyboard would type it, for the next frame.
  void type(const char* utf8);
  // A key pressed for one frame of `draw` and released in the next.
  void tap(int key, const std::function<void()>& draw);

  ImGuiContext* context() const { return ctx_; }
  ImDrawData* draw_data() const;

 private:
  ImGuiContext* previous_ = nullptr;
  ImGuiContext* ctx_ = nullptr;
};

// Opens the same full-display root window as HeadlessUi (for the screenshot
// harness too). Pair with ImGui::End().
void begin_root_window(ImVec2 size);

// The characters the glyph quads of `data` show, in drawing order, as UTF-8:
// what a reader sees, without the blanks (which draw no quad). `right`, when
// given, gets the right edge of the rightmost glyph.
std::string drawn_text(const ImDrawData* data, float* right = nullptr);

// `text` without its blanks, to compare with drawn_text.
std::string without_blanks(std::string_view text);

// True when ImGui's edit state still holds `text` anywhere in its buffers,
// as UTF-8 or as wide characters.
bool edit_state_holds(std::string_view text);

// The main window at its fixed size.
inline const ImRect kWindow(0, 0, 1180, 700);

}  // namespace ozo::test
