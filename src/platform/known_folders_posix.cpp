/*
 * Resolves the two per-user base folders from the environment: the XDG variable first, then HOME
 * with a fixed suffix, else an error that names both.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace ozo {
namespace {

namespace fs = std::filesystem;

// Relative values are ignored, as the XDG base-directory rules ask.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // Unset and empty count alike, so an empty XDG variable falls through to HOME.
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

Result<fs::path> xdg_dir(const char* var, const char* home_suffix, const char* what) {
  if (auto p = absolute_env(var)) return *p;
  // HOME=/home/u with .config gives /home/u/.config, whether or not that folder exists.
  if (auto home = absolute_env("HOME")) return *home / home_suffix;
  return fail(std::string(what) + " cannot be resolved: neither " + var + " nor HOME is an absolute path");
}

}  // namespace

Result<fs::path> local_app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share", "local application data folder");
}

Result<fs::path> roaming_app_data_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config", "roaming application data folder");
}

}  // namespace ozo
