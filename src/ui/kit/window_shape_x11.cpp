// The X11 side of the window shape. libX11 and libXext are opened at run
// time: the launcher needs them only for this, and runs without them (no
// rounded region then).
#include <dlfcn.h>

#include <string>

#include <GLFW/glfw3.h>

#include "ui/kit/window_shape.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace ozo::ui {

namespace {

struct X11Calls {
  Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
  Window (*get_selection_owner)(Display*, Atom) = nullptr;
  int (*flush)(Display*) = nullptr;
  Bool (*shape_query_extension)(Display*, int*, int*) = nullptr;
  void (*shape_combine_rectangles)(Display*, Window, int, int, int, XRectangle*, int, int, int) = nullptr;
};

template <class F>
bool load(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// Loaded once; null when a library or a call is missing.
const X11Calls* x11_calls() {
  static const X11Calls* calls = [] () -> const X11Calls* {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xext) return nullptr;
    auto* c = new X11Calls();
    const bool ok = load(x11, "XInternAtom", c->intern_atom) && load(x11, "XGetSelectionOwner", c->get_selection_owner) &&
                    load(x11, "XFlush", c->flush) && load(xext, "XShapeQueryExtension", c->shape_query_extension) &&
                    load(xext, "XShapeCombineRectangles", c->shape_combine_rectangles);
    if (!ok) {
      delete c;
      return nullptr;
    }
    return c;
  }();
  return calls;
}

class X11ShapeTarget final : public ShapeTarget {
 public:
  explicit X11ShapeTarget(GLFWwindow* window) : window_(window) {}

  bool found() override { return window_ && x11_calls() && display() && glfwGetX11Window(window_) != 0; }

  bool prefer_rounded_corners() override {
    if (!glfwGetWindowAttrib(window_, GLFW_TRANSPARENT_FRAMEBUFFER)) return false;
    Display* d = display();
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    const Atom selection = x11_calls()->intern_atom(d, name.c_str(), False);
    return selection != 0 && x11_calls()->get_selection_owner(d, selection) != 0;
  }

  std::optional<PixelSize> size() override {
    PixelSize s;
    glfwGetWindowSize(window_, &s.width, &s.height);
    return s;
  }

  bool set_region(std::span<const RegionRect> rects) override {
    Display* d = display();
    int event_base = 0, error_base = 0;
    if (!x11_calls()->shape_query_extension(d, &event_base, &error_base)) return false;
    std::vector<XRectangle> xr;
    xr.reserve(rects.size());
    for (const RegionRect& r : rects) {
      xr.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                    static_cast<unsigned short>(r.height)});
    }
    x11_calls()->shape_combine_rectangles(d, glfwGetX11Window(window_), ShapeBounding, 0, 0, xr.data(),
                                          static_cast<int>(xr.size()), ShapeSet, YXBanded);
    x11_calls()->flush(d);
    return true;
  }

 private:
  static Display* display() { return glfwGetX11Display(); }

  GLFWwindow* window_;
};

}  // namespace

std::unique_ptr<ShapeTarget> x11_shape_target(GLFWwindow* window) { return std::make_unique<X11ShapeTarget>(window); }

std::unique_ptr<ShapeTarget> native_shape_target(GLFWwindow* window) { return x11_shape_target(window); }

}  // namespace ozo::ui
