/*
 * Ties the per-user store and the move journal to two files in one folder below the roaming
 * directory, and passes reading and writing on to the functions that take an explicit path. A
 * folder that cannot be resolved makes a read come back empty but a write fail.
 */
#include "platform/install_location.h"

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/json.h"
#include "platform/known_folders.h"

namespace ozo {

namespace fs = std::filesystem;

std::optional<fs::path> install_location_store_path() {
  auto roaming = roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  // A roaming folder of /home/u/.config gives /home/u/.config/ozo-project/registry.json.
  return *roaming / "ozo-project" / "registry.json";
}

std::optional<fs::path> storage_move_journal_path() {
  auto roaming = roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "ozo-project" / "storage-move.json";
}

std::optional<fs::path> read_install_location() {
  auto store = install_location_store_path();
  if (!store) return std::nullopt;
  return read_install_location_from(*store);
}

Result<void> write_install_location(const fs::path& root) {
  auto store = install_location_store_path();
  if (!store) return fail("не найдена папка настроек пользователя (XDG_CONFIG_HOME, HOME)");
  return write_install_location_to(*store, root);
}

}  // namespace ozo
