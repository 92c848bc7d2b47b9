// The X11 side of the window shape: the GLFW window handed to the platform
// layer's X11 region calls.
#include <GLFW/glfw3.h>

#include "platform/window_region.h"
#include "ui/kit/window_shape.h"

// GLFW's X11 accessors (glfw3native.h), declared with their ABI types so that
// no X11 header reaches the UI: the Display* is opaque here and a Window is
// an unsigned long XID.
extern "C" {
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}

namespace ozo::ui {

namespace {

class X11ShapeTarget final : public ShapeTarget {
 public:
  explicit X11ShapeTarget(GLFWwindow* window) : window_(window) {}

  bool found() override {
    return window_ && x11_region_calls_loaded() && glfwGetX11Display() && glfwGetX11Window(window_) != 0;
  }

  bool prefer_rounded_corners() override {
    if (!glfwGetWindowAttrib(window_, GLFW_TRANSPARENT_FRAMEBUFFER)) return false;
    return x11_compositor_running(glfwGetX11Display());
  }

  std::optional<PixelSize> size() override {
    PixelSize s;
    glfwGetWindowSize(window_, &s.width, &s.height);
    return s;
  }

  bool set_region(std::span<const RegionRect> rects) override {
    return set_x11_window_region({glfwGetX11Display(), glfwGetX11Window(window_)}, rects);
  }

 private:
  GLFWwindow* window_;
};

}  // namespace

std::unique_ptr<ShapeTarget> x11_shape_target(GLFWwindow* window) { return std::make_unique<X11ShapeTarget>(window); }

std::unique_ptr<ShapeTarget> native_shape_target(GLFWwindow* window) { return x11_shape_target(window); }

}  // namespace ozo::ui
