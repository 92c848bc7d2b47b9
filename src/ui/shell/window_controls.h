// Applies the title bar's actions to the GLFW window: the window follows
// the pointer while a drag on the title bar lasts, minimises, or receives a
// close request (the same flag the system close sets). UI thread only.
#pragma once

#include "ui/shell/title_bar.h"

struct GLFWwindow;

namespace ozo::ui {

class WindowControls {
 public:
  explicit WindowControls(GLFWwindow* window) : window_(window) {}

  void apply(const TitleBarAction& action);
  // Every frame: while a drag lasts, moves the window so that the grabbed
  // point stays under the pointer; the drag ends once `primary_down` (the
  // primary button as the GUI sees it) is false.
  void update(bool primary_down);
  bool dragging() const { return dragging_; }

 private:
  GLFWwindow* window_;
  bool dragging_ = false;
  ImVec2 grab_;
};

}  // namespace ozo::ui
