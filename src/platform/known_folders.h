// The per-user local and roaming application-data folders: on this system the
// XDG data and config homes.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace ozo {

// $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> local_app_data_dir();

// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::filesystem::path> roaming_app_data_dir();

}  // namespace ozo
