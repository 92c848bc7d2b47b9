/*
 * Chooses the per-user data folder and brings data from the older layout into it. data_dir
 * collects the environment variables, the recorded install location and the known folders once;
 * resolve_data_root picks the first that applies and runs the migration before it returns the
 * path. The legacy folder, when it is the choice, is used in place without a migration. The config
 * and instance paths are built on that one cached answer.
 */
#include "startup/data_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/files.h"
#include "platform/install_location.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

void migrate_line(const std::string& text) {
  std::string line = "[ migrate ] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link still counts as an entry.
  return fs::exists(fs::symlink_status(p, ec));
}

// A plain empty folder; links and files are never removed in its place.
bool is_empty_real_dir(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  // Any error answers false, so a folder that cannot be examined is not removed.
  if (ec || !fs::is_directory(st)) return false;
  bool empty = fs::is_empty(p, ec);
  return !ec && empty;
}

void copy_config_if_present(const fs::path& from_dir, const fs::path& to_dir) {
  std::error_code ec;
  fs::path src = from_dir / "config.json";
  if (!fs::exists(src, ec)) return;
  fs::copy_file(src, to_dir / "config.json", fs::copy_options::overwrite_existing, ec);
}

void migrate(const fs::path& new_dir, const LegacyLayout& legacy) {
  std::error_code ec;
  // A config.json or an instances entry marks the new folder as in use. This also makes later
  // starts skip the migration once it has brought either over.
  if (fs::exists(new_dir, ec) && (entry_exists(new_dir / "config.json") || entry_exists(new_dir / "instances"))) return;

  // Pointing the data folder at the legacy folder itself leaves nothing to move.
  bool same_folder = fs::equivalent(new_dir, legacy.data_dir, ec) && !ec;
  // The comparison gives false when the new folder does not exist yet, so that usual case goes on
  // to the move.
  if (!same_folder && fs::is_directory(legacy.data_dir, ec)) {
    bool moved_or_copied = false;
    if (entry_exists(new_dir)) {
      if (is_empty_real_dir(new_dir)) {
        // The empty folder makes way so that the rename below can put the legacy folder under this
        // name.
        fs::remove(new_dir, ec);
      } else {
        // A folder with other content is not merged with the legacy one: it receives config.json
        // alone, and the legacy folder stays where it is.
        copy_config_if_present(legacy.data_dir, new_dir);
        moved_or_copied = true;
      }
    }
    if (!moved_or_copied) {
      if (new_dir.has_parent_path()) fs::create_directories(new_dir.parent_path(), ec);
      migrate_line(path_utf8(legacy.data_dir) + " → " + path_utf8(new_dir));
      fs::rename(legacy.data_dir, new_dir, ec);
      // Any rename error leads here, not just a move between volumes. The legacy folder then
      // stays, and only its config.json is copied.
      if (ec) {
        migrate_line("cross-volume (" + ec.message() + "); переношу только config, пак до-качается с прогрессом");
        fs::create_directories(new_dir, ec);
        copy_config_if_present(legacy.data_dir, new_dir);
      }
    }
  }

  fs::path new_config = new_dir / "config.json";
  // The separate roaming config is the second choice: it is copied only if the steps above left no
  // config.json in the new folder.
  if (fs::exists(legacy.config_file, ec) && !entry_exists(new_config)) {
    fs::create_directories(new_dir, ec);
    fs::copy_file(legacy.config_file, new_config, fs::copy_options::overwrite_existing, ec);
    if (!ec)
      migrate_line("config " + path_utf8(legacy.config_file) + " → " + path_utf8(new_config));
    else
      migrate_line("config copy " + path_utf8(legacy.config_file) + " → " + path_utf8(new_config) +
                   " failed: " + ec.message());
  }
}

std::optional<fs::path> ok_or_none(Result<fs::path> r) {
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

std::optional<LegacyLayout> legacy_layout(const std::optional<fs::path>& local_app_data,
                                          const std::optional<fs::path>& roaming_app_data) {
  if (!local_app_data || !roaming_app_data) return std::nullopt;
  return LegacyLayout{*local_app_data / "ozo-project" / "launcher" / "data",
                      *roaming_app_data / "ozo-project" / "launcher" / "config" / "config.json"};
}

void migrate_legacy_data_dir(const fs::path& new_dir, const std::optional<LegacyLayout>& legacy) {
  if (!legacy) return;
  try {
    migrate(new_dir, *legacy);
  } catch (const std::exception&) {
    // Only allocation can throw here; the migration is best effort.
  }
}

// The order is the game data variable, the install root variable, the recorded location, the
// legacy folder, then a folder relative to the working directory. With the first set to "/a" and
// the second to "/b" the answer is "/a"; with the second alone it is "/b/game_data".
fs::path resolve_data_root(const DataRootInputs& in) {
  auto legacy = legacy_layout(in.local_app_data, in.roaming_app_data);
  if (in.game_data_env && !in.game_data_env->empty()) {
    fs::path dir = path_from_utf8(*in.game_data_env);
    migrate_legacy_data_dir(dir, legacy);
    return dir;
  }
  std::optional<fs::path> install_root = in.install_location;
  if (in.install_root_env && !in.install_root_env->empty()) install_root = path_from_utf8(*in.install_root_env);
  if (install_root) {
    fs::path dir = *install_root / "game_data";
    migrate_legacy_data_dir(dir, legacy);
    return dir;
  }
  if (legacy) return legacy->data_dir;
  return fs::path("ozo-launcher-data");
}

fs::path data_dir() {
  // The static runs its initializer once, so later changes to the variables have no effect in this
  // process. Nothing called from the initializer may call data_dir again.
  static const fs::path dir = [] {
    DataRootInputs in;
    in.game_data_env = environment_value("OZO_GAME_DATA");
    in.install_root_env = environment_value("OZO_INSTALL_ROOT");
    // The store is read only when the variables do not already decide.
    auto set = [](const std::optional<std::string>& v) { return v && !v->empty(); };
    if (!set(in.game_data_env) && !set(in.install_root_env)) in.install_location = read_install_location();
    in.local_app_data = ok_or_none(local_app_data_dir());
    in.roaming_app_data = ok_or_none(roaming_app_data_dir());
    return resolve_data_root(in);
  }();
  return dir;
}

fs::path config_path() { return data_dir() / "config.json"; }

bool is_plain_instance_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

std::string invalid_instance_id_text(std::string_view id) {
  return "Недопустимый идентификатор сервера: " + std::string(id);
}

std::optional<fs::path> instance_dir(std::string_view id) {
  // The check comes before the join, because an id such as ".." would lead out of the instances
  // folder.
  if (!is_plain_instance_id(id)) return std::nullopt;
  return data_dir() / "instances" / std::string(id);
}

}  // namespace ozo
