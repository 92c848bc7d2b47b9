// The install location recorded for the current user. On this system the
// per-user registry is a small JSON store, $XDG_CONFIG_HOME/ozo-project/registry.json,
// holding {"InstallLocation": "<folder>"}.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"

namespace ozo {

// The store file, or nothing when the roaming folder cannot be resolved.
std::optional<std::filesystem::path> install_location_store_path();

// The storage move's journal: a file of its own in the same per-user folder
// (ozo-project/storage-move.json below the roaming folder), or nothing when
// that folder cannot be resolved.
std::optional<std::filesystem::path> storage_move_journal_path();

// The recorded install folder, or nothing when the store, the value or a
// usable string is missing. Never reports an error.
std::optional<std::filesystem::path> read_install_location();

// Same, from an explicit store file.
std::optional<std::filesystem::path> read_install_location_from(const std::filesystem::path& store_file);

// Records `root` as the install folder: the store is rewritten in one rename
// (owner-only, 0600), other keys in it are kept.
Result<void> write_install_location(const std::filesystem::path& root);
Result<void> write_install_location_to(const std::filesystem::path& store_file, const std::filesystem::path& root);

}  // namespace ozo
