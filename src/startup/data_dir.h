// Where the launcher keeps its per-user data, resolved once per process.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ozo {

// The data folder, resolved (and the legacy layout migrated) on first call.
std::filesystem::path data_dir();

// data_dir()/config.json
std::filesystem::path config_path();

// data_dir()/instances/<id>, or nothing when `id` is not one plain path
// component.
std::optional<std::filesystem::path> instance_dir(std::string_view id);

}  // namespace ozo
