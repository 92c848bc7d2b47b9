/*
 * Decodes the friend, request and balance records of the social slot from JSON, and decides
 * whether a failed friend action means that the session has ended.
 */
#include "social/social_update.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ozo {

json::Status read_json(const json::Value& v, Friend& out) {
  // The object test comes first so that a wrong value is reported under the name of the record
  // that was expected.
  if (!v.is_object()) return json::invalid_type(v, "struct Friend");
  return json::ObjectReader(v)
      .required("user_id", out.user_id)
      .required("username", out.username)
      .field("display_username", out.display_username)
      .required("uuid", out.uuid)
      .required("status", out.status)
      .field("instance_id", out.instance_id)
      .required("last_seen", out.last_seen)
      .required("since", out.since)
      .finish();
}

json::Status read_json(const json::Value& v, FriendRequest& out) {
  if (!v.is_object()) return json::invalid_type(v, "struct FriendRequest");
  return json::ObjectReader(v)
      .required("id", out.id)
      .required("user_id", out.user_id)
      .required("username", out.username)
      .required("created_at", out.created_at)
      .finish();
}

json::Status read_json(const json::Value& v, PirraBalance& out) {
  if (!v.is_object()) return json::invalid_type(v, "struct PirraBalance");
  json::ObjectReader r(v);
  r.required("balance", out.balance).field("recent", out.recent);
  return r.finish();
}

namespace social_updates {

bool ActionResult::session_expired() const {
  // A success never counts, whatever its text says.
  if (!is_error) return false;
  if (http_status == 401) return true;
  constexpr std::string_view kNeedle = "invalid token";
  // Only the characters of the text are lowered, so the needle must stay in lower case: "Invalid
  // Token" matches, but a capital in the needle would never match.
  auto it = std::search(text.begin(), text.end(), kNeedle.begin(), kNeedle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return it != text.end();
}

}  // namespace social_updates

}  // namespace ozo
