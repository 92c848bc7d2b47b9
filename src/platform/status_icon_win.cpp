// The notification-area icon (Shell_NotifyIconW) comes with the Windows
// window work; until then the launcher runs as it does without a tray host:
// closing the window quits, a running game keeps running.
#include "platform/status_icon.h"

namespace ozo {

bool status_notifier_host_present(std::chrono::milliseconds) { return false; }

std::expected<StatusIconParts, StatusIconError> create_status_icon(const StatusIconSpec&) {
  return std::unexpected(StatusIconError{StatusIconStage::NoHost, "no notification area yet"});
}

}  // namespace ozo
