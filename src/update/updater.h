// The background release check: every interval it reads the feed of the
// chosen update channel and stages a newer verified build in the install
// folder for the host program to start next time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/clock.h"
#include "core/error.h"
#include "ozo/deployment.h"
#include "update/update_status.h"

namespace ozo {

inline constexpr std::chrono::seconds kUpdateCheckInterval{600};
inline constexpr std::chrono::seconds kUpdateFirstDelay{90};

struct UpdateCheckOptions {
  // The release signing key; an empty or malformed key rejects every build.
  std::string pubkey_hex = std::string(deployment::kUpdaterPubkeyHex);
  // The build a delta patch starts from; the running executable when absent.
  std::optional<std::filesystem::path> current_exe;
  std::shared_ptr<Clock> clock = system_clock();
};

// One check. Skips (not newer, already staged, quarantined, no feed for the
// channel) are successes; `Staged` is sent when a build waits for a restart.
Result<void> check_for_update(std::string_view base_url, const Sender<UpdateStatus>& tx,
                              const UpdateCheckOptions& options = {});

// Wait after a failed check: 30 s, then doubled, at most 3600 s.
std::chrono::seconds next_update_backoff(std::optional<std::chrono::seconds> previous);

// Body of "ozo-bg-updater": waits 90 s, then checks forever; a failure is
// printed and retried after the back-off, a success after `interval`.
[[noreturn]] void background_update_loop(std::string base_url, Sender<UpdateStatus> tx,
                                         std::chrono::seconds interval);

// Starts background_update_loop on the thread "ozo-bg-updater"; false when
// the thread could not be started.
bool start_background_updater(std::string base_url, Sender<UpdateStatus> tx,
                              std::chrono::seconds interval = kUpdateCheckInterval);

namespace detail {
// The loop with its clock and check supplied; runs `checks` checks and
// returns (the real loop never stops).
void run_update_loop(const Clock& clock, std::chrono::seconds interval, const std::function<Result<void>()>& check,
                     std::size_t checks);
}  // namespace detail

}  // namespace ozo
