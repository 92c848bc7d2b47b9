// The friends records and the one message type of the App's social slot,
// shared by the social refresh and the friend actions.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "account/pirra_tx.h"
#include "core/json.h"

namespace ozo {

struct Friend {
  std::int64_t user_id = 0;
  std::string username;
  std::string display_username;  // absent: empty
  std::string uuid;
  std::string status;       // "playing", "online", "offline" or any other word
  std::string instance_id;  // absent: empty
  std::int64_t last_seen = 0;
  std::int64_t since = 0;
  bool operator==(const Friend&) const = default;
};

// One incoming friend request.
struct FriendRequest {
  std::int64_t id = 0;  // used by accept and reject
  std::int64_t user_id = 0;
  std::string username;
  std::int64_t created_at = 0;
  bool operator==(const FriendRequest&) const = default;
};

struct PirraBalance {
  std::int64_t balance = 0;
  std::vector<PirraTx> recent;  // absent: empty
  bool operator==(const PirraBalance&) const = default;
};

json::Status read_json(const json::Value& v, Friend& out);
json::Status read_json(const json::Value& v, FriendRequest& out);
json::Status read_json(const json::Value& v, PirraBalance& out);

namespace social_updates {
// Each list replaces the App's whole list.
struct Friends {
  std::vector<Friend> list;
  bool operator==(const Friends&) const = default;
};
struct Requests {
  std::vector<FriendRequest> list;
  bool operator==(const Requests&) const = default;
};
struct Balance {
  std::int64_t balance = 0;
  bool operator==(const Balance&) const = default;
};
// The outcome of one friend action.
struct ActionResult {
  bool is_error = false;
  std::string text;  // success text, or the failure with its causes
  // Status of the backend's answer when the failure is one; 0 otherwise.
  int http_status = 0;

  // A failure that means the session is no longer valid: the backend answered
  // 401, or its answer says "invalid token" (any letter case). Digits "401"
  // elsewhere in a text (a user name, a body) do not count.
  bool session_expired() const;

  bool operator==(const ActionResult&) const = default;
};
// The friends list request failed; the only failure a refresh reports.
struct FriendsFailed {
  std::string text;
  bool operator==(const FriendsFailed&) const = default;
};
}  // namespace social_updates

struct SocialUpdate : std::variant<social_updates::Friends, social_updates::Requests, social_updates::Balance,
                                   social_updates::ActionResult, social_updates::FriendsFailed> {
  using Friends = social_updates::Friends;
  using Requests = social_updates::Requests;
  using Balance = social_updates::Balance;
  using ActionResult = social_updates::ActionResult;
  using FriendsFailed = social_updates::FriendsFailed;
  using variant::variant;
};

}  // namespace ozo
