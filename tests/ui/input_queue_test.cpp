// Input that piles up between two frames reaches the widgets as it was
// typed: every press, release and character in order, and a click that
// focuses a field before the characters after it.
#include "ui/kit/input_queue.h"

#include <gtest/gtest.h>

#include <imgui_stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/imgui_headless.h"
#include "ui/kit/focus.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {
namespace {

// Key codes of letters the form does not map: they only carry characters.
constexpr int kLetterKeys = 300;

struct TypingForm {
  std::string name, password;
  ImGuiID name_id = 0, password_id = 0;
  std::vector<ImGuiID> buttons;
  int clicked = -1;

  void draw() {
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##name", &name);
    name_id = ImGui::GetItemID();
    keyboard_text_field();
    ImGui::SetCursorScreenPos(ImVec2(20, 60));
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##password", &password);
    password_id = ImGui::GetItemID();
    keyboard_text_field();
    buttons.clear();
    for (int i = 0; i < 3; ++i) {
      ImGui::SetCursorScreenPos(ImVec2(20 + 150 * static_cast<float>(i), 120));
      const Response r = settings_ghost_button("Кнопка " + std::to_string(i), 140, 36);
      buttons.push_back(r.id);
      if (r.clicked) clicked = i;
    }
    finish_keyboard_focus();
  }
};

// Events as a keyboard and a mouse send them.
struct Typist {
  std::vector<InputEvent> events;
  int mods = 0;
  ImVec2 at{300, 300};

  Typist& key(int code, bool down) {
    if (code == ImGuiKey_COUNT + 1) mods = down ? (mods | ModCtrl) : (mods & ~ModCtrl);
    events.push_back({.kind = InputEvent::Key, .code = code, .down = down, .mods = mods, .pointer = at});
    return *this;
  }
  Typist& tap(int code) { return key(code, true).key(code, false); }
  Typist& ctrl(bool down) { return key(ImGuiKey_COUNT + 1, down); }
  // A printable key: its press, its character, its release.
  Typist& type(std::string_view text) {
    for (char c : text) {
      key(kLetterKeys + c, true);
      events.push_back({.kind = InputEvent::Char, .code = c, .pointer = at});
      key(kLetterKeys + c, false);
    }
    return *this;
  }
  // A frame runs here, before the events after it arrive.
  Typist& frame() {
    breaks.push_back(events.size());
    return *this;
  }
  std::vector<std::size_t> breaks;

  Typist& click(ImVec2 pos) {
    at = pos;
    events.push_back({.kind = InputEvent::Button, .code = 0, .down = true, .pointer = at});
    events.push_back({.kind = InputEvent::Button, .code = 0, .down = false, .pointer = at});
    return *this;
  }
};

class InputQueueTest : public ::testing::Test {
 protected:
  void frame() {
    const InputQueue::Fed fed = queue.feed(ImGui::GetIO());
    if (fed.pointer) ImGui::GetIO().MousePos = *fed.pointer;
    ui.frame([&] { form.draw(); });
  }
  // Everything arrives before the next frame (but for a break, where one
  // frame runs first); frames then run until the queue is empty, and one more.
  int deliver(const Typist& t) {
    int frames = 0;
    for (std::size_t i = 0; i < t.events.size(); ++i) {
      if (std::ranges::find(t.breaks, i) != t.breaks.end()) {
        frame();
        ++frames;
      }
      queue.push(t.events[i]);
    }
    while (!queue.empty()) {
      frame();
      ++frames;
    }
    frame();
    return frames;
  }
  void focus_name() {
    frame();  // the window exists before the pointer can be over it
    deliver(Typist{}.click(ImVec2(40, 30)));
    ASSERT_EQ(ui.context()->ActiveId, form.name_id);
  }

  test::HeadlessUi ui{ImVec2(800, 600)};
  TypingForm form;
  InputQueue queue;
};

TEST_F(InputQueueTest, KeysTypedBetweenTwoFramesAllCount) {
  struct Case {
    const char* what;
    std::string before;
    Typist keys;
    std::string after;
  } cases[] = {
      {"four BackSpaces", "demoxyzw", Typist{}.tap(ImGuiKey_Backspace).tap(ImGuiKey_Backspace).tap(ImGuiKey_Backspace).tap(ImGuiKey_Backspace), "demo"},
      {"a typo taken back", "", Typist{}.type("demoqz").tap(ImGuiKey_Backspace).tap(ImGuiKey_Backspace), "demo"},
      {"a BackSpace between letters", "", Typist{}.type("ab").tap(ImGuiKey_Backspace).type("c"), "ac"},
      {"Ctrl+A, then typing over it", "old name", Typist{}.ctrl(true).tap(ImGuiKey_A).ctrl(false).type("new"), "new"},
      {"letters after Ctrl is let go", "x", Typist{}.ctrl(true).ctrl(false).type("yz"), "xyz"},
      // Ctrl let go before A, as xdotool and many a quick hand do it, with a
      // frame right after Ctrl went down: A and Ctrl's release come together.
      {"Ctrl+A, Ctrl let go first", "old name",
       Typist{}.ctrl(true).frame().key(ImGuiKey_A, true).ctrl(false).key(ImGuiKey_A, false).type("new"), "new"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    form.name = c.before;
    focus_name();
    // The caret to the end, as a player would leave it.
    deliver(Typist{}.tap(ImGuiKey_End));
    deliver(c.keys);
    EXPECT_EQ(form.name, c.after);
    deliver(Typist{}.click(ImVec2(700, 500)));  // out of the field
  }
}

TEST_F(InputQueueTest, ThreeTabsBetweenTwoFramesMoveThreeStops) {
  focus_name();
  const int frames = deliver(Typist{}.tap(ImGuiKey_Tab).tap(ImGuiKey_Tab).tap(ImGuiKey_Tab));
  EXPECT_EQ(ui.context()->NavId, form.buttons[1]) << "name → password → first button → second";
  EXPECT_EQ(frames, 6) << "each press and each release is a frame of its own";
}

TEST_F(InputQueueTest, CharactersAfterAClickGoToTheFieldItFocuses) {
  focus_name();
  deliver(Typist{}.type("demo").click(ImVec2(40, 70)).type("ozo-demo"));
  EXPECT_EQ(form.name, "demo");
  EXPECT_EQ(form.password, "ozo-demo");
  deliver(Typist{}.click(ImVec2(200, 30)).type("!"));  // the caret after the text
  EXPECT_EQ(form.name, "demo!");
  EXPECT_EQ(form.password, "ozo-demo");
}

TEST_F(InputQueueTest, AClickBetweenTwoFramesIsPressedWhereItWasMade) {
  frame();
  // Press and release on the third button, then the pointer moves away.
  Typist t;
  t.click(ImVec2(340, 138));
  t.at = ImVec2(700, 500);
  t.type("x");
  deliver(t);
  EXPECT_EQ(form.clicked, 2);
}

TEST_F(InputQueueTest, OneKeyPressedTwiceIsSeenDownUpDown) {
  queue.push({.kind = InputEvent::Key, .code = ImGuiKey_Delete, .down = true});
  queue.push({.kind = InputEvent::Key, .code = ImGuiKey_Delete, .down = false});
  queue.push({.kind = InputEvent::Key, .code = ImGuiKey_Delete, .down = true});
  std::vector<bool> seen;
  int presses = 0;
  while (!queue.empty()) {
    frame();
    seen.push_back(ImGui::GetIO().KeysDown[ImGuiKey_Delete]);
    presses += ImGui::IsKeyPressed(ImGuiKey_Delete, false);
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(presses, 2);
}

}  // namespace
}  // namespace ozo::ui
