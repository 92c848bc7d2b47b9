// Where the launcher keeps its per-user data, resolved once per process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ozo {

// The data folder, resolved (and the legacy layout migrated) on first call.
std::filesystem::path data_dir();

// data_dir()/config.json
std::filesystem::path config_path();

// data_dir()/instances/<id>, or nothing when `id` is not one plain path
// component.
std::optional<std::filesystem::path> instance_dir(std::string_view id);

// One plain path component: not empty, not "." or "..", no "/", "\\", ":" or
// NUL. Ids from the backend pass this before they reach a folder or a URL.
bool is_plain_instance_id(std::string_view id);

// What the player reads when an id fails that test.
std::string invalid_instance_id_text(std::string_view id);

// The older per-user layout the data is migrated from.
struct LegacyLayout {
  std::filesystem::path data_dir;     // <local>/ozo-project/launcher/data
  std::filesystem::path config_file;  // <roaming>/ozo-project/launcher/config/config.json
};

// Present only when both known folders are.
std::optional<LegacyLayout> legacy_layout(const std::optional<std::filesystem::path>& local_app_data,
                                          const std::optional<std::filesystem::path>& roaming_app_data);

// What the resolver looks at; data_dir() fills it from the real environment.
struct DataRootInputs {
  std::optional<std::string> game_data_env;     // OZO_GAME_DATA; empty counts as unset
  std::optional<std::string> install_root_env;  // OZO_INSTALL_ROOT: wins over the recorded location; empty counts as unset
  std::optional<std::filesystem::path> install_location;
  std::optional<std::filesystem::path> local_app_data;
  std::optional<std::filesystem::path> roaming_app_data;
};

// Picks the data folder and, where the rules ask for it, migrates the legacy
// layout into it first. Creates nothing else and never fails.
std::filesystem::path resolve_data_root(const DataRootInputs& inputs);

// Moves or copies the legacy data into `new_dir`; file-system errors are
// swallowed, the "[ migrate ]" lines on standard error are the only trace.
void migrate_legacy_data_dir(const std::filesystem::path& new_dir, const std::optional<LegacyLayout>& legacy);

}  // namespace ozo
