// What both systems' status icons share: the state the caller and the icon's
// thread exchange while it starts, the menu's item identifiers and the bounded
// start. The per-system files hold only the system calls.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/status_icon.h"

namespace ozo {

struct StatusIconState {
  std::mutex mu;
  std::condition_variable cv;
  bool finished_start = false;
  bool abandoned = false;  // the caller stopped waiting
  std::optional<StatusIconError> error;
  std::vector<std::string> ids;
  Sender<std::string> events;  // used on the icon's thread only
};

// One identifier per menu entry, unique in the process; "" for separators.
std::vector<std::string> status_menu_ids(std::span<const StatusMenuEntry> entries);

// The steps of one system's icon, all run on the icon's own thread.
struct StatusIconSteps {
  std::function<std::optional<StatusIconError>()> build;  // up to the icon shown
  std::function<void()> run;                                // its event loop, until the icon is dropped
  std::function<void()> undo;                               // built, but the caller gave up waiting
  std::function<void()> finish = [] {};                     // last, whatever happened
};

// Starts the thread `thread_name` with `steps`, waits (bounded) until the
// icon is up or has failed, and hands out `make_icon()` with the menu ids.
std::expected<StatusIconParts, StatusIconError> start_status_icon(
    const std::shared_ptr<StatusIconState>& state, const char* thread_name, StatusIconSteps steps,
    const std::function<std::shared_ptr<StatusIcon>()>& make_icon);

}  // namespace ozo
