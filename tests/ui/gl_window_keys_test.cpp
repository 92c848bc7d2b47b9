// Keys typed into the real window through the X server: taps whose presses
// and releases all arrive between two frames must still reach ImGui, each.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

TEST(GlWindowKeys, TapsBetweenTwoFramesAreSeenDownThenUp) {
  OZO_REQUIRE_X_DISPLAY();
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  auto opened = GlWindow::open({.width = 320, .height = 200, .title = "ozo keys test"});
  ASSERT_TRUE(opened) << opened.error().text();
  GlWindow& w = **opened;
  glfwFocusWindow(w.native());
  drain_events();
  w.begin_frame();
  w.end_frame({0, 0, 0, 1});
  ASSERT_TRUE(glfwGetWindowAttrib(w.native(), GLFW_FOCUSED)) << "the window did not get the keyboard";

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

}  // namespace
}  // namespace ozo::ui
