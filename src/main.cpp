// ozo-launcher: the program a player starts.
#include <chrono>

#include "app/launcher_main.h"
#include "core/thread.h"
#include "launcher_gui.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/native_window.h"

namespace ozo::embedded {
extern const unsigned char ozo_window_icon[];
extern const std::size_t ozo_window_icon_size;
}  // namespace ozo::embedded

int main() {
  ozo::set_up_allocator();
  ozo::attach_standard_error();
  ozo::prepare_window_system_for_threads();
  const int code = ozo::launcher_main([] {
    return ozo::run_launcher_gui({ozo::embedded::ozo_window_icon, ozo::embedded::ozo_window_icon_size});
  });
  // The tray's GTK loop and the reaper of a game that keeps running never
  // end: a short wait for the others.
  ozo::end_process(code, std::chrono::milliseconds(300));
}
