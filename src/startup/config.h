// The launcher's persistent settings record, kept as config.json in the data
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "ozo/deployment.h"

namespace ozo {

inline constexpr std::string_view kDefaultJvmArgs =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 -XX:G1ReservePercent=20 "
    "-XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M";

struct InstanceSettings {
  std::optional<std::uint32_t> min_ram_gb;
  std::optional<std::uint32_t> max_ram_gb;
  bool operator==(const InstanceSettings&) const = default;
};

// Field order is the order of config.json.
struct Config {
  std::uint32_t ram_gb = 4;
  std::uint32_t min_ram_gb = 4;
  std::uint32_t max_ram_gb = 8;
  std::string jvm_args = std::string(kDefaultJvmArgs);
  std::string java_path = "java";
  std::string server_addr = std::string(deployment::kGameServer);
  std::string backend_url = std::string(deployment::kBackendUrl);
  std::string auth_url = std::string(deployment::kBackendUrl) + "/yggdrasil";
  std::string minecraft_jar = "client.jar";
  std::optional<std::filesystem::path> pack_install_dir;
  std::optional<std::string> remember_username;
  std::optional<std::string> selected_instance;
  std::map<std::string, InstanceSettings> instances;
  std::string background_id = "smoke";
  std::string channel = "stable";
  std::optional<std::string> last_channel;
  std::optional<std::string> last_token;  // read from old files only, never written

  bool operator==(const Config&) const = default;
};

Config default_config();

// Writes config.json whole (atomically).
Result<void> save_config(const Config& config);

// Reading and changing config.json on an explicit file and token sink: a
// token found in the file goes to `store_token` and leaves the file. Loads,
// saves and changes share one process-wide lock, so that two writers (the
// App and the background updater) cannot undo each other. The program's own
// entries, which know the token store, are in backend/stored_config.h.
using TokenSink = std::function<void(const std::string&)>;
Config load_config_at(const std::filesystem::path& path, const TokenSink& store_token);
Result<void> save_config_at(const std::filesystem::path& path, const Config& config);
Result<Config> update_config_at(const std::filesystem::path& path, const TokenSink& store_token,
                                const std::function<void(Config&)>& change);

// (min, max) memory in GB for an instance, falling back to the global values.
std::pair<std::uint32_t, std::uint32_t> instance_ram(const Config& config, std::string_view instance_id);

}  // namespace ozo
