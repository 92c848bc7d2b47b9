/*
 * Draws or decodes the tray picture, puts the icon and its menu in place, and turns menu clicks
 * into window actions. create_tray builds the icon, then starts a listener thread that receives
 * the ids of clicked items and compares them with the ids noted at creation. The listener runs the
 * matching TrayActions callback first, then sends a TrayCommand and asks for a repaint so the App
 * can catch up. The caller holds the command receiver and the icon together.
 */
#include "app/tray.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/thread.h"
#include "platform/native_window.h"

namespace ozo {
namespace {

// The body covers 0..30 on both axes, which leaves the last row and column of the 32×32 picture
// transparent. Corners are rounded with radius 5: (2,2) lies about 4.2 from (5,5) and is filled,
// (0,0) lies about 7.1 away and is not.
bool green_body(int x, int y) {
  if (x > 30 || y > 30) return false;
  const bool corner_x = x < 5 || x > 26;
  const bool corner_y = y < 5 || y > 26;
  if (!(corner_x && corner_y)) return true;
  const int cx = x < 5 ? 5 : 26;
  const int cy = y < 5 ? 5 : 26;
  return std::hypot(double(x - cx), double(y - cy)) <= 5.0;
}

// The initial "O" inside rows 8..23, columns 9..21: a ring three pixels thick
// with cut corners.
bool initial_mark(int x, int y) {
  // This bound also closes the one-sided tests below: x <= 11 means 9..11 and x >= 19 means
  // 19..21.
  if (y < 8 || y > 23 || x < 9 || x > 21) return false;
  if (y == 8 || y == 23) return x >= 11 && x <= 19;
  if (y == 9 || y == 22) return x >= 10 && x <= 20;
  if (y == 10 || y == 21) return x <= 12 || x >= 18;
  return x <= 11 || x >= 19;
}

}  // namespace

std::vector<std::uint8_t> tray_icon_pixels() {
  // Zero-filled, so pixels skipped outside the body stay fully transparent.
  std::vector<std::uint8_t> px(kTrayIconSize * kTrayIconSize * 4, 0);
  for (int y = 0; y < kTrayIconSize; ++y) {
    for (int x = 0; x < kTrayIconSize; ++x) {
      // Rows follow one another at four bytes a pixel: (1,2) starts at (2 * 32 + 1) * 4 = 260.
      std::uint8_t* p = &px[(y * kTrayIconSize + x) * 4];
      if (!green_body(x, y)) continue;
      const bool mark = initial_mark(x, y);
      p[0] = mark ? 0x0A : 0x83;
      p[1] = mark ? 0x0A : 0xB6;
      p[2] = mark ? 0x0A : 0x5C;
      p[3] = 0xFF;
    }
  }
  return px;
}

RgbaImage tray_icon_image(std::span<const unsigned char> icon_png) {
  if (auto decoded = decode_image(icon_png, ImageLimits{.max_side = 256, .max_pixels = 256 * 256}))
    return std::move(*decoded);
  return RgbaImage{.width = kTrayIconSize, .height = kTrayIconSize, .pixels = tray_icon_pixels()};
}

TrayActions native_tray_actions() {
  return TrayActions{
      .open_window =
          [] {
            // The window is looked up at each click, so a click while none exists does nothing.
            if (auto w = find_launcher_window()) show_native_window(*w);
          },
      .hide_window =
          [] {
            if (auto w = find_launcher_window()) hide_native_window(*w);
          },
      .exit_process =
          [] {
            // Window and icons go first, because nothing after the process end would run.
            hide_launcher_window();
            remove_status_icons_now();
            end_process_now(0);
          },
  };
}

void tray_listener_thread(Receiver<std::string> events, TrayItemIds ids, Sender<TrayCommand> tx,
                          RepaintHandle repaint, TrayActions actions) {
  // Ends when recv() yields nothing more. An id that matches none of the three is ignored.
  while (auto id = events.recv()) {
    if (*id == ids.exit) {
      actions.exit_process();
      return;  // only reached when exit_process returns (tests)
    }
    if (*id == ids.open) {
      actions.open_window();
      tx.send(TrayCommand::Open);
      if (repaint) repaint->request();
    } else if (*id == ids.hide) {
      actions.hide_window();
      tx.send(TrayCommand::Hide);
      if (repaint) repaint->request();
    }
  }
}

std::optional<TrayEntry> create_tray(RepaintHandle repaint, std::span<const unsigned char> icon_png) {
  return create_tray(std::move(repaint), native_tray_actions(), icon_png);
}

std::optional<TrayEntry> create_tray(RepaintHandle repaint, TrayActions actions, std::span<const unsigned char> icon_png) {
  RgbaImage icon = tray_icon_image(icon_png);
  StatusIconSpec desc{
      .width = icon.width,
      .height = icon.height,
      .rgba = std::move(icon.pixels),
      .tooltip = std::string(kTrayTooltip),
      .menu = {{std::string(kTrayOpenText)}, {{}, true}, {std::string(kTrayHideText)}, {std::string(kTrayExitText)}},
  };
  auto parts = create_status_icon(desc);
  // Only a failure at the icon stage is worth a second try with another picture; the tooltip and
  // menu in desc are reused as they are.
  if (!parts && parts.error().stage == StatusIconStage::Icon && desc.width != kTrayIconSize) {
    desc.width = desc.height = kTrayIconSize;
    desc.rgba = tray_icon_pixels();
    parts = create_status_icon(desc);
  }
  if (!parts) {
    switch (parts.error().stage) {
      case StatusIconStage::NoHost:
        std::fprintf(stderr, "tray: no tray host, closing the window quits\n");
        break;
      case StatusIconStage::Icon:
        std::fprintf(stderr, "tray: failed to build icon\n");
        break;
      case StatusIconStage::Menu:
        std::fprintf(stderr, "tray: menu build failed\n");
        break;
      case StatusIconStage::Entry:
        break;
    }
    return std::nullopt;
  }
  // Ids follow the menu order, and the separator takes index 1, so open, hide and exit are 0, 2
  // and 3. Reordering the menu above means changing these indexes too.
  TrayItemIds ids{parts->ids.at(0), parts->ids.at(2), parts->ids.at(3)};
  auto [tx, rx] = channel<TrayCommand>();
  // A listener that cannot start leaves the icon without effect.
  spawn_named("ozo-tray-listener",
              [events = std::make_shared<Receiver<std::string>>(std::move(parts->events)), ids, tx, repaint,
               actions]() mutable { tray_listener_thread(std::move(*events), ids, tx, repaint, actions); });
  return TrayEntry{std::move(rx), std::move(parts->icon)};
}

}  // namespace ozo
