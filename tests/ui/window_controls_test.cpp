#include "ui/shell/window_controls.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "support/screenshot.h"
#include "ui/kit/gl_window.h"

namespace ozo::ui {
namespace {

struct Pos {
  int x = 0, y = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
};

Pos window_pos(GLFWwindow* w) {
  Pos p;
  glfwGetWindowPos(w, &p.x, &p.y);
  return p;
}

// Puts the pointer at a point of the screen (through the window, whose
// coordinates it takes).
void point_at(GLFWwindow* w, Pos screen) {
  const Pos at = window_pos(w);
  glfwSetCursorPos(w, screen.x - at.x, screen.y - at.y);
}

TEST(WindowControls, TheWindowFollowsThePointerWhileTheDragLasts) {
  OZO_REQUIRE_X_DISPLAY();
  auto opened = GlWindow::open({.width = 400, .height = 300, .title = "ozo drag test"});
  ASSERT_TRUE(opened) << opened.error().text();
  GLFWwindow* w = (*opened)->native();
  glfwSetWindowPos(w, 200, 150);
  if (window_pos(w) != Pos{200, 150}) GTEST_SKIP() << "a window manager places windows on this display";

  WindowControls controls(w);
  point_at(w, {230, 160});
  controls.apply({.drag_started = true, .grab = ImVec2(30, 10)});
  EXPECT_TRUE(controls.dragging());
  controls.update(true);
  EXPECT_EQ(window_pos(w), (Pos{200, 150}));  // the grabbed point is still under the pointer

  point_at(w, {530, 360});
  controls.update(true);
  EXPECT_EQ(window_pos(w), (Pos{500, 350}));
  controls.update(true);  // no creep from the window's own movement
  EXPECT_EQ(window_pos(w), (Pos{500, 350}));

  controls.update(false);  // released: the drag is over
  EXPECT_FALSE(controls.dragging());
  point_at(w, {700, 500});
  controls.update(true);
  EXPECT_EQ(window_pos(w), (Pos{500, 350}));
}

TEST(WindowControls, CloseIsARequestTheApplicationCanTurnDown) {
  OZO_REQUIRE_X_DISPLAY();
  auto opened = GlWindow::open({.width = 200, .height = 100, .title = "ozo close test"});
  ASSERT_TRUE(opened) << opened.error().text();
  GLFWwindow* w = (*opened)->native();
  WindowControls controls(w);
  controls.apply({});
  EXPECT_FALSE(glfwWindowShouldClose(w));
  controls.apply({.close = true});
  EXPECT_TRUE(glfwWindowShouldClose(w));
  EXPECT_TRUE(glfwGetWindowAttrib(w, GLFW_VISIBLE));  // still there until the application decides
}

}  // namespace
}  // namespace ozo::ui
