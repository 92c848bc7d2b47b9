#include "app/launcher_main.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/files.h"
#include "ozo/deployment.h"
#include "platform/file.h"
#include "platform/native_window.h"
#include "backend/stored_config.h"
#include "startup/config.h"
#include "startup/data_dir.h"
#include "startup/storage_journal.h"
#include "telemetry/telemetry.h"
#include "update/install_dir.h"

namespace ozo {

namespace fs = std::filesystem;

InstanceRole wait_for_single_instance(const std::function<LockAttempt()>& attempt, const Clock& clock,
                                      SingleInstanceWait wait) {
  for (int tried = 1;; ++tried) {
    LockAttempt a = attempt();
    if (a.status == LockStatus::Acquired) return InstanceRole::Only;
    if (a.status == LockStatus::Failed) {
      const std::string line = lock_failure_line(a.error);
      std::fwrite(line.data(), 1, line.size(), stderr);
      return InstanceRole::Only;
    }
    if (tried >= wait.attempts) return InstanceRole::Second;
    clock.sleep_for(wait.pause);
  }
}

std::vector<std::string> old_executable_names(const fs::path& exe, std::string_view exe_suffix) {
  // Names that are not valid text count as empty.
  const std::string name = is_valid_utf8(path_utf8(exe.filename())) ? path_utf8(exe.filename()) : std::string();
  std::string stem = name;
  if (!exe_suffix.empty()) {
    const std::string s = path_utf8(exe.stem());
    stem = is_valid_utf8(s) ? s : std::string();
  }
  const std::string suffix(exe_suffix);
  std::vector<std::string> names;
  for (std::string n : {stem + ".old" + suffix, name + ".old", std::string(kCoreExeName) + ".old" + suffix}) {
    if (names.empty() || names.back() != n) names.push_back(std::move(n));
  }
  return names;
}

void remove_old_executables(const fs::path& exe, std::string_view exe_suffix) {
  if (!exe.has_parent_path() || exe.parent_path() == exe) return;
  const fs::path dir = exe.parent_path();
  for (const auto& name : old_executable_names(exe, exe_suffix)) {
    const fs::path candidate = dir / path_from_utf8(name);
    if (candidate == exe) continue;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) continue;
    // unlink, not remove: a folder of that name is not an old executable.
    if (int e = remove_file(candidate); e == 0) {
      std::fprintf(stderr, "cleanup: удалён устаревший %s\n", path_utf8(candidate).c_str());
    } else {
      const std::string why = errno_text(e);
      std::fprintf(stderr, "cleanup: не удалить %s (%s) — повторим позже\n", path_utf8(candidate).c_str(), why.c_str());
    }
  }
}

void raise_running_launcher() {
  if (auto w = find_launcher_window()) show_native_window(*w);
}

int launcher_main(const RunGui& run_gui) {
  std::fprintf(stderr, "ozo-launcher v%s starting\n", std::string(deployment::kLauncherVersion).c_str());

  // Held for the life of the process; the system drops it when we end.
  static SingleInstanceLock lock;
  if (wait_for_single_instance([] { return lock.try_acquire(); }, *system_clock()) == InstanceRole::Second) {
    raise_running_launcher();
    return 0;
  }

  if (auto exe = current_exe_path()) remove_old_executables(*exe);

  // A storage move cut short is finished or undone before anything reads
  // the install location; the lock above keeps a running move out of reach.
  recover_storage_move_at_start();

  // The first look at the configuration resolves the data folder (and runs
  // the legacy migration); the App reads the configuration again itself.
  const std::string backend_url = load_config().backend_url;
  const fs::path data = data_dir();
  // Saves cut short by an earlier quit leave their temporary files behind.
  remove_atomic_write_leftovers(config_path());
  init_telemetry(backend_url, data, "pending");

  if (auto ran = run_gui(); !ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace ozo
