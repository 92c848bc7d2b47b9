// The backend's list of server projects (instances) and its fetch.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/error.h"
#include "core/http.h"
#include "core/json.h"
#include "startup/data_dir.h"

namespace ozo {

// The mod loader as the instance list carries it (the pack manifest's own
// loader record also has a Java version).
struct InstanceLoader {
  std::string type;
  std::string version;
  bool operator==(const InstanceLoader&) const = default;
};
json::Status read_json(const json::Value& v, InstanceLoader& out);

struct InstanceInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string mc_version;
  std::optional<InstanceLoader> loader;
  std::string server_addr;
  std::optional<std::string> icon;
  std::optional<std::string> banner;
  std::optional<std::uint32_t> default_min_ram_gb;
  std::optional<std::uint32_t> default_max_ram_gb;
  std::int32_t order = 0;
  bool official = false;
  std::optional<std::string> play_state;
  std::optional<std::string> play_message;
  std::optional<std::string> premiere_at;
  bool operator==(const InstanceInfo&) const = default;
};
json::Status read_json(const json::Value& v, InstanceInfo& out);

// "/api/launcher/instances/{id}{suffix}" with the id percent-encoded; an id
// that is not plain fails.
Result<std::string> instance_api_path(std::string_view id, std::string_view suffix);

// One fetch's message: the list in body order, or an error text.
using InstanceListResult = std::expected<std::vector<InstanceInfo>, std::string>;

// A list body must stay under this.
inline constexpr std::size_t kInstanceListMaxBytes = 16 * 1024 * 1024;
http::ClientOptions instance_list_client_options();

// A 2xx body: one JSON array of entries; one bad entry fails the list.
Result<std::vector<InstanceInfo>> parse_instance_list(std::string_view body);

// Reads the whole body within its window and parses it.
Result<std::vector<InstanceInfo>> fetch_instances_json(http::Response& response);

// One blocking fetch.
InstanceListResult fetch_instances(std::string_view base_url,
                                   const http::ClientOptions& options = instance_list_client_options());

void fetch_instances_thread(Sender<InstanceListResult> tx, std::string base_url);

// Starts one fetch on its own worker; the caller stores the receiver and the
// start time.
Receiver<InstanceListResult> spawn_fetch_instances(std::string base_url);

}  // namespace ozo
