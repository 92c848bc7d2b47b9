// ozo-launcher: the program a player starts.
#ifndef _WIN32
#include <X11/Xlib.h>
#endif

#include "launcher_gui.h"
#include "app/launcher_main.h"
#include "platform/console.h"

namespace ozo::embedded {
extern const unsigned char ozo_window_icon[];
extern const std::size_t ozo_window_icon_size;
}  // namespace ozo::embedded

int main() {
  ozo::attach_standard_error();
#ifndef _WIN32
  // GLFW, the tray's GTK thread and the window lookup each talk to the X
  // server on their own connection, from different threads.
  XInitThreads();
#endif
  return ozo::launcher_main([] {
    return ozo::run_launcher_gui({ozo::embedded::ozo_window_icon, ozo::embedded::ozo_window_icon_size});
  });
}
