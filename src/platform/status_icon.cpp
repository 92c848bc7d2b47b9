/*
 * Runs an icon's life on a thread of its own while the caller waits up to ten seconds for build to
 * finish. The outcome crosses over in the shared state, under its mutex. After a good build the
 * thread calls run, or undo if the caller has given up; finish follows in either case and after a
 * failed build.
 */
#include <atomic>
#include <chrono>

#include "core/thread.h"
#include "platform/status_icon_start.h"

namespace ozo {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

}  // namespace

std::vector<std::string> status_menu_ids(std::span<const StatusMenuEntry> entries) {
  // Shared by the whole process, so a later menu repeats no id: item, separator, item gives 1,
  // empty, 2, and the next menu starts at 3.
  static std::atomic<int> serial{0};
  std::vector<std::string> ids;
  for (const StatusMenuEntry& e : entries)
    ids.push_back(e.separator ? std::string() : "ozo-tray-item-" + std::to_string(++serial));
  return ids;
}

std::expected<StatusIconParts, StatusIconError> start_status_icon(
    const std::shared_ptr<StatusIconState>& state, const char* thread_name, StatusIconSteps steps,
    const std::function<std::shared_ptr<StatusIcon>()>& make_icon) {
  auto [tx, rx] = channel<std::string>();
  state->events = tx;
  tx.reset();

  const bool started = spawn_named(thread_name, [state, steps = std::move(steps)] {
    auto error = steps.build();
    bool run = false;
    {
      std::lock_guard lock(state->mu);
      state->error = error;
      state->finished_start = true;
      // Decided under the mutex the caller holds when it sets abandoned, so an icon is never both
      // handed out and undone.
      run = !error && !state->abandoned;
    }
    state->cv.notify_all();
    if (run) steps.run();
    else if (!error) steps.undo();
    steps.finish();
    state->events.reset();
  });
  if (!started) {
    state->events.reset();
    return std::unexpected(StatusIconError{StatusIconStage::Entry, "the tray thread could not start"});
  }

  std::unique_lock lock(state->mu);
  if (!state->cv.wait_for(lock, kStartLimit, [&] { return state->finished_start; })) {
    state->abandoned = true;
    return std::unexpected(StatusIconError{StatusIconStage::Entry, "the tray did not come up in time"});
  }
  if (state->error) return std::unexpected(*state->error);
  StatusIconParts parts;
  parts.icon = make_icon();
  parts.ids = state->ids;
  parts.events = std::move(rx);
  return parts;
}

}  // namespace ozo
