// Input events in the order the window system delivered them, handed to
// ImGui a frame's worth at a time. ImGui 1.86 reads keys and buttons as
// up/down state once per frame, so a key pressed, released and pressed again
// between two frames would count once, and characters typed after a click
// would reach the frame that takes the click, before the field it focuses
// takes keys. Each frame therefore takes events only while none of them
// changes what the earlier ones mean:
//   - a key or button changes state at most once per frame;
//   - the modifiers do not change after a key press (Ctrl let go right
//     after A would turn Ctrl+A into A);
//   - a click (a button going down or up) has a frame of its own;
//   - characters follow at most one key press, the one right before them
//     (ImGui handles a frame's characters before its keys), and no key
//     change follows characters (Ctrl going down would swallow them).
// Whatever is left waits for the next frame, which the window asks for at once.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>

#include <imgui.h>

namespace ozo::ui {

// Modifier keys held, as bits.
enum InputMods : int { ModCtrl = 1, ModShift = 2, ModAlt = 4, ModSuper = 8 };

struct InputEvent {
  enum Kind { Key, Char, Button, Wheel } kind = Key;
  // Key: the index in io.KeysDown; Button: the mouse button; Char: the code point.
  int code = 0;
  bool down = false;  // Key, Button
  int mods = 0;       // Key: the modifiers held once it happened
  ImVec2 pointer;     // where the pointer was when it happened
  ImVec2 wheel;       // Wheel: notches across and down
  bool repeat = false;  // Key: part of a repeat of a held key
};

class InputQueue {
 public:
  void push(const InputEvent& event) { events_.push_back(event); }
  bool empty() const { return events_.empty(); }
  std::size_t size() const { return events_.size(); }
  // Presses of `key` that repeat it and wait to be fed.
  int repeats_waiting(int key) const;

  struct Fed {
    int events = 0;
    // Where the pointer was at the last event taken.
    std::optional<ImVec2> pointer;
    // A button or the wheel was among them: the frame happens where they did.
    bool pointer_event = false;
  };
  // Applies one frame's events to `io` (call before NewFrame); the mouse
  // buttons are set to their state after them even when none was taken.
  Fed feed(ImGuiIO& io);

 private:
  std::deque<InputEvent> events_;
  std::array<bool, IM_ARRAYSIZE(ImGuiIO{}.MouseDown)> buttons_{};
};

}  // namespace ozo::ui
