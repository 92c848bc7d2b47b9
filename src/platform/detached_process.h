// Starting a program that outlives the launcher.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace ozo {

enum class DetachedStreams {
  Discard,  // standard streams on /dev/null (no console window on Windows)
  Inherit,  // the launcher's own standard streams
};

// Starts argv[0] (a path, not looked up) with exactly these arguments and
// `env` (NAME=VALUE entries) as its whole environment, in a session of its
// own (DETACHED_PROCESS on Windows) and none of the launcher's other
// descriptors or handles. Returns the process id once the program has been
// executed; the error is the system's text when it could not be.
Result<std::uint32_t> spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     DetachedStreams streams = DetachedStreams::Discard);

// This process's environment with `overrides` (name, value) replacing or
// adding entries.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace ozo
