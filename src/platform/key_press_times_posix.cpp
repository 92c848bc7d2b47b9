#include "platform/key_press_times.h"

#include <dlfcn.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace ozo {

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Read where Xlib converts the events it reads, on the thread that reads
// them; set on that thread too, before its first read from a display.
WireToEvent g_convert = nullptr;
Time g_last_press = 0;

// A press this far behind the last one is a server time that wrapped or
// restarted, not a tie: it keeps its own time.
constexpr Time kTieWindow = 60'000;

Bool stamp_key_press(Display* display, XEvent* event, xEvent* wire) {
  const Bool keep = g_convert(display, event, wire);
  if (keep && event->type == KeyPress) {
    Time& time = event->xkey.time;
    if (time <= g_last_press && g_last_press - time < kTieWindow) time = g_last_press + 1;
    g_last_press = time;
  }
  return keep;
}

}  // namespace

bool keep_x11_key_presses_apart(void* display) {
  using SetWireToEvent = WireToEvent (*)(Display*, int, WireToEvent);
  struct Calls {
    SetWireToEvent set = nullptr;
    WireToEvent standard = nullptr;
  };
  static const Calls calls = [] {
    Calls c;
    if (void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL)) {
      c.set = reinterpret_cast<SetWireToEvent>(dlsym(x11, "XESetWireToEvent"));
      c.standard = reinterpret_cast<WireToEvent>(dlsym(x11, "_XWireToEvent"));
    }
    return c;
  }();
  if (!display || !calls.set || !calls.standard) return false;
  // Each display (GLFW opens a new one after its last window closed) gets
  // the stamp once; the events are read on this thread, so none is converted
  // while the converter changes.
  if (!g_convert) g_convert = calls.standard;
  const WireToEvent before = calls.set(static_cast<Display*>(display), KeyPress, stamp_key_press);
  if (before != stamp_key_press) {
    if (before) g_convert = before;
    g_last_press = 0;  // a new connection, perhaps to another server
  }
  return true;
}

}  // namespace ozo
