/*
 * Moves queued window events into ImGui's io, one frame's share per call of feed(). It takes
 * events from the front while `fits` says the next one can join those already applied, and stops
 * at the first that cannot, so their order is kept. Key and text events go straight into io, while
 * button state is held in the queue and copied out at the end.
 */
#include "ui/kit/input_queue.h"

#include <algorithm>
#include <vector>

namespace ozo::ui {

int InputQueue::repeats_waiting(int key) const {
  return static_cast<int>(std::ranges::count_if(
      events_, [&](const InputEvent& e) { return e.kind == InputEvent::Key && e.repeat && e.down && e.code == key; }));
}

InputQueue::Fed InputQueue::feed(ImGuiIO& io) {
  Fed fed;
  std::vector<int> keys_changed;
  int presses = 0;
  // The modifiers held at the frame's key presses: ImGui reads every press
  // of a frame with the modifiers held at its end.
  std::optional<int> press_mods;
  bool last_key_was_press = false;
  bool chars = false;
  bool button = false;
  auto fits = [&](const InputEvent& e) {
    // The first event is taken whatever its kind, so a queue that is not empty shrinks on every
    // call.
    if (fed.events == 0) return true;
    if (button) return false;
    switch (e.kind) {
      case InputEvent::Key:
        // After Ctrl+A is pressed (mods 1), Ctrl going up carries mods 0 and waits. Before a
        // press, press_mods is empty and the modifiers may change freely.
        return !chars && std::ranges::find(keys_changed, e.code) == keys_changed.end() &&
               (!press_mods || e.mods == *press_mods);
      case InputEvent::Char:
        // Shift down, A down, then a character: presses is 2, so the character waits a frame.
        return presses == 0 || (presses == 1 && last_key_was_press);
      case InputEvent::Button:
        return false;
      case InputEvent::Wheel:
        return true;
    }
    return false;
  };
  while (!events_.empty() && fits(events_.front())) {
    const InputEvent e = events_.front();
    events_.pop_front();
    ++fed.events;
    fed.pointer = e.pointer;
    switch (e.kind) {
      case InputEvent::Key:
        if (e.code >= 0 && e.code < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[e.code] = e.down;
        io.KeyCtrl = (e.mods & ModCtrl) != 0;
        io.KeyShift = (e.mods & ModShift) != 0;
        io.KeyAlt = (e.mods & ModAlt) != 0;
        io.KeySuper = (e.mods & ModSuper) != 0;
        keys_changed.push_back(e.code);
        if (e.down) {
          ++presses;
          press_mods = e.mods;
        }
        last_key_was_press = e.down;
        break;
      case InputEvent::Char:
        if (e.code > 0 && e.code <= 0x10FFFF) io.AddInputCharacter(static_cast<unsigned>(e.code));
        chars = true;
        break;
      case InputEvent::Button:
        if (e.code >= 0 && e.code < static_cast<int>(buttons_.size())) buttons_[static_cast<std::size_t>(e.code)] = e.down;
        button = true;
        fed.pointer_event = true;
        break;
      case InputEvent::Wheel:
        io.MouseWheelH += e.wheel.x;
        io.MouseWheel += e.wheel.y;
        fed.pointer_event = true;
        break;
    }
  }
  for (std::size_t i = 0; i < buttons_.size(); ++i) io.MouseDown[i] = buttons_[i];
  return fed;
}

}  // namespace ozo::ui
