// The process entry: start line, one launcher per user session (a second
// start hands over to the running one), removal of executables left by an
// earlier self-update, configuration and telemetry, then the GUI toolkit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "platform/single_instance.h"
#include "platform/words.h"

namespace ozo {

struct SingleInstanceWait {
  int attempts = 30;
  std::chrono::milliseconds pause{100};
};

enum class InstanceRole { Only, Second };

// Tries `attempt` until it stops reporting another holder, at most
// `wait.attempts` times with `wait.pause` between tries (30 × 100 ms: about
// 2.9 s). A lock that cannot be made at all is reported on standard error and
// counts as Only: better two launchers than none.
InstanceRole wait_for_single_instance(const std::function<LockAttempt()>& attempt, const Clock& clock,
                                      SingleInstanceWait wait = {});

// Names of executables an earlier self-update may have left beside `exe`:
// "{stem}.old{suffix}", "{name}.old" and "launcher-core.old{suffix}", with
// consecutive duplicates dropped. The stem is the name without its last
// extension, or the whole name where executables have no suffix.
std::vector<std::string> old_executable_names(const std::filesystem::path& exe, std::string_view exe_suffix = kExeSuffix);

// Deletes those files beside `exe` (never `exe` itself), one "cleanup: ..."
// line on standard error per file deleted or not deletable.
void remove_old_executables(const std::filesystem::path& exe, std::string_view exe_suffix = kExeSuffix);

// Brings the running launcher's window to the front when it can be found
// (a window of this user only).
void raise_running_launcher();

// Steps after the single-instance check that need the GUI toolkit (window
// icon, window options, the event loop); returns when the window has closed.
using RunGui = std::function<Result<void>()>;

// The whole start-up sequence; returns the process exit code. `run_gui`'s
// error is printed as "Error: {text}" and gives 1.
int launcher_main(const RunGui& run_gui);

}  // namespace ozo
