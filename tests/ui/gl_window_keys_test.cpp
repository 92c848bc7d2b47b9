// Keys typed into the real window through the X server: taps whose presses
// and releases all arrive between two frames must still reach ImGui, each.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/screenshot.h"
#include "ui/kit/gl_window.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;

// Lets the X server deliver everything sent so far, without starting a frame.
void drain_events() {
  for (int i = 0; i < 20; ++i) {
    glfwPollEvents();
    std::this_thread::sleep_for(10ms);
  }
}

// Takes events, without starting a frame, until the window has seen `key`
// in `state` (a busy server may take longer than drain_events waits).
void drain_until_key(GlWindow& w, int key, int state) {
  for (int i = 0; i < 500 && glfwGetKey(w.native(), key) != state; ++i) {
    glfwPollEvents();
    std::this_thread::sleep_for(10ms);
  }
}

// A small window with the keyboard, its first frame drawn; null, with the
// failure added, when it cannot have either.
std::unique_ptr<GlWindow> open_focused(const char* title) {
  auto opened = GlWindow::open({.width = 320, .height = 200, .title = title});
  if (!opened) {
    ADD_FAILURE() << opened.error().text();
    return nullptr;
  }
  std::unique_ptr<GlWindow> w = std::move(*opened);
  glfwFocusWindow(w->native());
  drain_events();
  w->begin_frame();
  w->end_frame({0, 0, 0, 1});
  if (!glfwGetWindowAttrib(w->native(), GLFW_FOCUSED)) {
    ADD_FAILURE() << "the window did not get the keyboard";
    return nullptr;
  }
  return w;
}

TEST(GlWindowKeys, TapsBetweenTwoFramesAreSeenDownThenUp) {
  OZO_REQUIRE_X_DISPLAY();
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const auto window = open_focused("ozo keys test");
  ASSERT_TRUE(window);
  GlWindow& w = *window;

  struct Case {
    const char* keys;
    int key;
    bool ctrl;
  };
  for (const Case& c : {Case{"BackSpace", GLFW_KEY_BACKSPACE, false}, Case{"ctrl+a", GLFW_KEY_A, true},
                        Case{"Return", GLFW_KEY_ENTER, false}}) {
    SCOPED_TRACE(c.keys);
    ASSERT_EQ(std::system((std::string("xdotool key --delay 0 ") + c.keys).c_str()), 0);
    drain_events();  // press and release are both in before the frame starts

    w.begin_frame();
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_TRUE(io.KeysDown[c.key]);
    EXPECT_TRUE(ImGui::IsKeyPressed(c.key, false));
    EXPECT_EQ(io.KeyCtrl, c.ctrl);
    w.end_frame({0, 0, 0, 1});

    w.begin_frame();
    EXPECT_FALSE(ImGui::GetIO().KeysDown[c.key]);
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
    w.end_frame({0, 0, 0, 1});
  }

  // Ctrl let go before A, as xdotool and many a quick hand do, with a frame
  // between Ctrl going down and the rest: A still comes with Ctrl.
  ASSERT_EQ(std::system("xdotool keydown --delay 0 ctrl"), 0);
  drain_until_key(w, GLFW_KEY_LEFT_CONTROL, GLFW_PRESS);
  w.begin_frame();
  w.end_frame({0, 0, 0, 1});
  ASSERT_EQ(std::system("xdotool keydown --delay 0 a keyup --delay 0 ctrl keyup --delay 0 a"), 0);
  drain_until_key(w, GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE);
  w.begin_frame();
  EXPECT_TRUE(ImGui::IsKeyPressed(GLFW_KEY_A, false));
  EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
  w.end_frame({0, 0, 0, 1});
  for (int i = 0; i < 2; ++i) {
    w.begin_frame();
    w.end_frame({0, 0, 0, 1});
  }
  EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
  EXPECT_FALSE(w.input_pending());

  // One key tapped three times between two frames, 5 ms apart (GLFW takes a
  // press within 20 ms of the release for a repeat): three presses, each
  // released before the next, a frame apiece.
  ASSERT_EQ(std::system("xdotool key --delay 5 Tab Tab Tab"), 0);
  drain_events();
  std::string seen;
  int presses = 0;
  for (int i = 0; i < 8; ++i) {
    w.begin_frame();
    seen += ImGui::GetIO().KeysDown[GLFW_KEY_TAB] ? 'v' : '^';
    presses += ImGui::IsKeyPressed(GLFW_KEY_TAB, false);
    w.end_frame({0, 0, 0, 1});
  }
  EXPECT_EQ(seen, "v^v^v^^^");
  EXPECT_EQ(presses, 3);
  EXPECT_FALSE(w.input_pending());

  // A key held across frames is released in the frame after its release.
  ASSERT_EQ(std::system("xdotool keydown --delay 0 Delete"), 0);
  drain_events();
  w.begin_frame();
  EXPECT_TRUE(ImGui::GetIO().KeysDown[GLFW_KEY_DELETE]);
  w.end_frame({0, 0, 0, 1});
  ASSERT_EQ(std::system("xdotool keyup --delay 0 Delete"), 0);
  drain_events();
  w.begin_frame();
  EXPECT_FALSE(ImGui::GetIO().KeysDown[GLFW_KEY_DELETE]);
  w.end_frame({0, 0, 0, 1});
}

// Key events made by the X server itself (XTest), sent from a connection of
// their own while it holds the server: the server takes them one after the
// other, so their presses share a millisecond, as keys pressed together or
// sent while the server was busy do.
class KeysTogether {
 public:
  KeysTogether() {
    lib_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib_) fake_key_ = reinterpret_cast<FakeKey>(dlsym(lib_, "XTestFakeKeyEvent"));
    display_ = XOpenDisplay(nullptr);
  }
  ~KeysTogether() {
    if (display_) XCloseDisplay(display_);
    if (lib_) dlclose(lib_);
  }
  bool ready() const { return fake_key_ && display_; }
  // Each (key, down) in order, with no time between them.
  void send(const std::vector<std::pair<KeySym, bool>>& keys) {
    XGrabServer(display_);
    for (const auto& [sym, down] : keys) fake_key_(display_, XKeysymToKeycode(display_, sym), down, 0);
    XUngrabServer(display_);
    XSync(display_, False);
  }

 private:
  using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
  void* lib_ = nullptr;
  FakeKey fake_key_ = nullptr;
  Display* display_ = nullptr;
};

// GLFW drops a press of a key stamped no later than that key's last press (it
// takes it for an input method's copy): of BackSpaces queued while the
// server was busy, the window saw one.
TEST(GlWindowKeys, PressesStampedWithOneMillisecondAllCount) {
  OZO_REQUIRE_X_DISPLAY();
  KeysTogether keys;
  if (!keys.ready()) GTEST_SKIP() << "libXtst is not installed";
  const auto window = open_focused("ozo keys together test");
  ASSERT_TRUE(window);
  GlWindow& w = *window;

  keys.send({{XK_BackSpace, true}, {XK_BackSpace, false}, {XK_BackSpace, true}, {XK_BackSpace, false},
             {XK_Control_L, true}, {XK_a, true}, {XK_a, false}, {XK_Control_L, false},
             {XK_BackSpace, true}, {XK_BackSpace, false}, {XK_Tab, true}, {XK_Tab, false}});
  drain_events();
  int select_all = 0, backspaces = 0, tabs = 0;
  for (int frame = 0; frame < 16; ++frame) {
    w.begin_frame();
    const ImGuiIO& io = ImGui::GetIO();
    select_all += ImGui::IsKeyPressed(GLFW_KEY_A, false) && io.KeyCtrl;
    backspaces += ImGui::IsKeyPressed(GLFW_KEY_BACKSPACE, false);
    tabs += ImGui::IsKeyPressed(GLFW_KEY_TAB, false);
    w.end_frame({0, 0, 0, 1});
  }
  EXPECT_EQ(backspaces, 3);
  EXPECT_EQ(select_all, 1);
  EXPECT_EQ(tabs, 1);
  EXPECT_FALSE(w.input_pending());
}

}  // namespace
}  // namespace ozo::ui
