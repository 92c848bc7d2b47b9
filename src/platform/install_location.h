// The install location recorded for the current user. On this system the
// per-user registry is a small JSON store, $XDG_CONFIG_HOME/ozo-project/registry.json,
// holding {"InstallLocation": "<folder>"}.
#pragma once

#include <filesystem>
#include <optional>

namespace ozo {

// The store file, or nothing when the roaming folder cannot be resolved.
std::optional<std::filesystem::path> install_location_store_path();

// The recorded install folder, or nothing when the store, the value or a
// usable string is missing. Never reports an error.
std::optional<std::filesystem::path> read_install_location();

// Same, from an explicit store file.
std::optional<std::filesystem::path> read_install_location_from(const std::filesystem::path& store_file);

}  // namespace ozo
