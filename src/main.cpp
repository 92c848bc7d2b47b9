// ozo-launcher: the program a player starts.
#include "launcher_gui.h"
#include "platform/native_window.h"
#include "startup/launcher_main.h"

namespace ozo::embedded {
extern const unsigned char ozo_window_icon[];
extern const std::size_t ozo_window_icon_size;
}  // namespace ozo::embedded

int main() {
  ozo::prepare_window_system_for_threads();
  return ozo::launcher_main([] {
    return ozo::run_launcher_gui({ozo::embedded::ozo_window_icon, ozo::embedded::ozo_window_icon_size});
  });
}
