// Whether the signed-in user may play one instance right now.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/error.h"
#include "core/http.h"
#include "core/json.h"

namespace ozo {

struct InstanceAccess {
  std::string play_state;  // "closed", "premiere"; anything else is open
  std::string play_message;
  std::string premiere_at;
  bool bypass = false;
  bool operator==(const InstanceAccess&) const = default;
};
json::Status read_json(const json::Value& v, InstanceAccess& out);

// The one message of a check: the instance it was made for, and the answer
// or an error text.
struct AccessReply {
  std::string instance_id;
  std::expected<InstanceAccess, std::string> answer;
};

struct AccessJob {
  Sender<AccessReply> tx;
  std::string base_url;
  std::string instance_id;
  std::optional<std::string> token;
};

inline constexpr std::size_t kAccessReplyMaxBytes = 1024 * 1024;
http::ClientOptions instance_access_client_options();

Result<InstanceAccess> parse_instance_access(std::string_view body);

// The check for one job, blocking; never sends.
std::expected<InstanceAccess, std::string> check_instance_access(
    std::string_view base_url, std::string_view instance_id, const std::optional<std::string>& token,
    const http::ClientOptions& options = instance_access_client_options());

// Runs the check and sends one reply (dropped if nobody listens).
void fetch_instance_access(const AccessJob& job);
void instance_access_thread(AccessJob job);

// Starts one check on its own worker and returns its receiver.
Receiver<AccessReply> spawn_instance_access(std::string base_url, std::string instance_id,
                                            std::optional<std::string> token);

}  // namespace ozo
