// A notification-area icon with a tooltip and a menu, on
// libayatana-appindicator3 (StatusNotifierItem) or Shell_NotifyIconW. GTK, or
// the Windows icon's hidden window, lives on a thread of its own and is never
// touched from anywhere else; menu choices come out as item identifiers on a
// channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/error.h"

namespace ozo {

struct StatusMenuEntry {
  std::string text;  // ignored for separators
  bool separator = false;
};

struct StatusIconSpec {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width × height unmultiplied RGBA pixels
  std::string tooltip;
  std::vector<StatusMenuEntry> menu;
};

// Which step failed, so callers can word their diagnostics.
enum class StatusIconStage { NoHost, Icon, Menu, Entry };

struct StatusIconError {
  StatusIconStage stage = StatusIconStage::Entry;
  std::string text;
};

// While alive, the icon is shown; dropping it removes the icon and ends the
// GTK thread (the event channel then disconnects).
class StatusIcon {
 public:
  virtual ~StatusIcon() = default;
};

struct StatusIconParts {
  std::shared_ptr<StatusIcon> icon;
  // One identifier per menu entry, in menu order; empty for separators.
  std::vector<std::string> ids;
  Receiver<std::string> events;
};

// Whether an icon can be shown at all: a session bus ($DBUS_SESSION_BUS_ADDRESS
// or $XDG_RUNTIME_DIR/bus; never an auto-launched one) on which a
// StatusNotifierWatcher is registered.
bool status_notifier_host_present(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// Checks for a host, starts the GTK thread and waits (bounded) until the
// icon is up or has failed.
std::expected<StatusIconParts, StatusIconError> create_status_icon(const StatusIconSpec& desc);

// Takes the icons down at once, from any thread, for a process that ends
// without unwinding (end_process_now): Windows would otherwise keep a dead icon
// until the pointer passes over it. The session bus drops the Linux icon by
// itself when the process ends.
void remove_status_icons_now();

}  // namespace ozo
