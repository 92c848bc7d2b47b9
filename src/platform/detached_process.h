// Starting a program that outlives the launcher.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace ozo {

// Starts argv[0] (a path, not looked up) with exactly these arguments and
// `env` (NAME=VALUE entries) as its whole environment, in a session of its
// own, with standard streams on /dev/null and none of the launcher's other
// descriptors. Returns once the program has been executed; the error is the
// system's text when it could not be.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// This process's environment with `overrides` (name, value) replacing or
// adding entries.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace ozo
