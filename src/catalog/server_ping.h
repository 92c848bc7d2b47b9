// The result of one server-list ping, as the catalog screens read it.
#pragma once

#include <cstdint>
#include <string>

namespace ozo {

// The latest server-list ping of one instance.
struct ServerPing {
  std::string instance_id;
  bool reachable = false;
  std::int64_t players_online = 0;
  std::int64_t players_max = 0;
  std::string version_name;
  std::string description;  // plain text
  std::int64_t latency_ms = 0;
  std::string error;  // the user's text of a failed ping; empty on success
  bool operator==(const ServerPing&) const = default;
};

}  // namespace ozo
