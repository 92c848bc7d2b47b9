// The X11 side of the window shape. libX11 and libXext are opened at run
// time: the launcher needs them only for this, and runs without them (no
// rounded region then).
#include <dlfcn.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <string>
#include <vector>

#include "platform/window_region.h"

namespace ozo {

namespace {

// load fills these pointers one by one. x11_calls hands the table out only when all of them are
// set, so its users check the table and not the single calls.
struct X11Calls {
  Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
  Window (*get_selection_owner)(Display*, Atom) = nullptr;
  int (*flush)(Display*) = nullptr;
  Bool (*shape_query_extension)(Display*, int*, int*) = nullptr;
  void (*shape_combine_rectangles)(Display*, Window, int, int, int, XRectangle*, int, int, int) = nullptr;
};

// F is deduced from the field that receives the pointer. dlsym knows no types, so the field's
// declaration must match the library's real signature.
template <class F>
bool load(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// Loaded once; null when a library or a call is missing.
const X11Calls* x11_calls() {
  // A static local is initialised once, even when several threads arrive together. A failed load
  // is remembered as null too and is not tried again. On success the table and both libraries stay
  // for the life of the process, because the pointers lead into them.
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

}  // namespace

bool x11_region_calls_loaded() { return x11_calls() != nullptr; }

bool x11_compositor_running(void* display) {
  const X11Calls* x = x11_calls();
  auto* d = static_cast<Display*>(display);
  if (!x || !d) return false;
  // DefaultScreen is an Xlib macro that reads the Display, so it needs no loaded function. Screen
  // 0 gives "_NET_WM_CM_S0".
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  const Atom selection = x->intern_atom(d, name.c_str(), False);
  return selection != 0 && x->get_selection_owner(d, selection) != 0;
}

bool set_x11_window_region(X11Window window, std::span<const RegionRect> rects) {
  const X11Calls* x = x11_calls();
  auto* d = static_cast<Display*>(window.display);
  if (!x || !d || window.id == 0) return false;
  int event_base = 0, error_base = 0;
  // Having libXext here does not mean that the X server offers the extension, so the server is
  // asked as well.
  if (!x->shape_query_extension(d, &event_base, &error_base)) return false;
  std::vector<XRectangle> xr;
  xr.reserve(rects.size());
  for (const RegionRect& r : rects) {
    // XRectangle has 16-bit fields: x and y must fit -32768 to 32767, width and height 0 to 65535.
    xr.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                  static_cast<unsigned short>(r.height)});
  }
  // ShapeSet replaces the earlier shape. YXBanded is a promise to the server about the order of
  // the rectangles, which the caller has to keep.
  x->shape_combine_rectangles(d, window.id, ShapeBounding, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet,
                              YXBanded);
  // Xlib buffers requests, so without the flush the new shape could wait for later traffic. True
  // means sent, not confirmed by the server.
  x->flush(d);
  return true;
}

}  // namespace ozo
