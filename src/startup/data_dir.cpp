// Placeholder until the resolver lands: OZO_GAME_DATA or a relative folder.
#include "startup/data_dir.h"

#include <cstdlib>
#include <string>

namespace ozo {

std::filesystem::path data_dir() {
  static const std::filesystem::path dir = [] {
    const char* v = std::getenv("OZO_GAME_DATA");
    return (v && *v) ? std::filesystem::path(v) : std::filesystem::path("ozo-launcher-data");
  }();
  return dir;
}

std::filesystem::path config_path() { return data_dir() / "config.json"; }

std::optional<std::filesystem::path> instance_dir(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos)
    return std::nullopt;
  return data_dir() / "instances" / std::string(id);
}

}  // namespace ozo
