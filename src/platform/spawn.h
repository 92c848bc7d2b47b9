// The one way each system starts a program; every service of platform/ that
// starts one (the game, helpers whose output is read, the opener, detached
// starts) describes it here. Not for use outside platform/.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ozo {

// A standard stream of the new program: a native descriptor or HANDLE of
// ours, or one of these.
inline constexpr std::intptr_t kStreamNull = -1;     // the null device
inline constexpr std::intptr_t kStreamInherit = -2;  // the launcher's own

enum class SpawnGroup {
  Same,     // ours
  Own,      // a process group of its own (on Windows `job`), ended as one
  Session,  // a session of its own (a new process group on Windows): it outlives us
};

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] names the program
  bool search_path = false;       // a bare argv[0] is looked up as the system does
  // The whole environment as NAME=VALUE entries; none: ours.
  std::optional<std::vector<std::string>> environment;
  std::filesystem::path working_dir;  // empty: ours
  std::array<std::intptr_t, 3> streams{kStreamNull, kStreamNull, kStreamNull};
  SpawnGroup group = SpawnGroup::Same;
  std::intptr_t job = 0;  // Windows: the job object the program joins before it runs
  bool keep_process = false;  // Windows: hand out the process HANDLE
};

struct Spawned {
  std::uint32_t pid = 0;
  // Windows, with `keep_process`: the process HANDLE, the caller's to
  // close; else 0.
  std::intptr_t process = 0;
};

// Starts the program with no shell, default signal handling and none of our
// descriptors or handles but its three streams. The error is the system's
// text.
Result<Spawned> spawn_process(const SpawnRequest& request);

}  // namespace ozo
