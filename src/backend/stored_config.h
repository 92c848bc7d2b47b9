// The configuration as the program reads and changes it: config.json in the
// data folder, with a session token that an older version kept in the file
// moved to the token store on the way.
#pragma once

#include <functional>

#include "core/error.h"
#include "startup/config.h"

namespace ozo {

// Reads config.json, applies the fixed corrections and writes the file back
// only when a correction changed something. Never fails.
Config load_config();

// Loads, applies `change` and saves under one process-wide lock, so that two
// writers (the App and the background updater) cannot undo each other.
Result<Config> update_config(const std::function<void(Config&)>& change);

}  // namespace ozo
