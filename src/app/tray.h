// The tray icon and its menu: open, hide, quit. Built once with the App; the
// listener thread acts on the window itself and then tells the App.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/image.h"
#include "core/repaint.h"
#include "platform/status_icon.h"
#include "app/tray_command.h"

namespace ozo {

inline constexpr int kTrayIconSize = 32;
inline constexpr std::string_view kTrayTooltip = "OZO Launcher";
inline constexpr std::string_view kTrayOpenText = "Открыть OZO Launcher";
inline constexpr std::string_view kTrayHideText = "Свернуть в трей";
inline constexpr std::string_view kTrayExitText = "Выйти";

// 32×32 RGBA: the green rounded body with the initial in black.
std::vector<std::uint8_t> tray_icon_pixels();

// The tray's picture: the embedded icon PNG (the window's) decoded to RGBA,
// or the drawn 32×32 picture when it cannot be decoded.
RgbaImage tray_icon_image(std::span<const unsigned char> icon_png);

// What the menu does to the window and the process.
struct TrayActions {
  std::function<void()> open_window;   // restore, show and raise, when found
  std::function<void()> hide_window;   // hide, when found
  std::function<void()> exit_process;  // hide the window, end the process with code 0
};

// The launcher window through X11, and an immediate exit.
TrayActions native_tray_actions();

struct TrayItemIds {
  std::string open;
  std::string hide;
  std::string exit;
};

// The receiver of the listener's commands and the icon, which stays in the
// notification area while this is held (the App keeps both as its tray).
struct TrayEntry {
  Receiver<TrayCommand> rx;
  std::shared_ptr<StatusIcon> entry;
};

// Nothing when there is no tray (no tray host, no display, a failed build):
// closing the window must then minimise it instead of hiding it. The icon
// is `icon_png` (tray_icon_image); an icon that cannot be made from it is
// made from the drawn picture.
std::optional<TrayEntry> create_tray(RepaintHandle repaint, std::span<const unsigned char> icon_png);
std::optional<TrayEntry> create_tray(RepaintHandle repaint, TrayActions actions,
                                     std::span<const unsigned char> icon_png = {});

// Body of "ozo-tray-listener": runs until the event channel disconnects.
void tray_listener_thread(Receiver<std::string> events, TrayItemIds ids, Sender<TrayCommand> tx,
                          RepaintHandle repaint, TrayActions actions);

}  // namespace ozo
