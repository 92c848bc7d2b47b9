/*
 * Builds the address of a player's skin picture, with the skin revision as part of it, and the
 * texture key derived from that address.
 */
#include "account/skin_url.h"

#include "core/http.h"

namespace ozo {

std::optional<std::string> skin_picture_url(const std::optional<Session>& session, std::string_view base_url,
                                            std::optional<std::int64_t> revision) {
  if (!session || !revision || *revision <= 0) return std::nullopt;
  std::string uuid;
  for (char c : session->uuid) {
    if (c == '-') continue;
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!plain) return std::nullopt;  // it goes into the path as it is
    uuid += c;
  }
  if (uuid.empty()) return std::nullopt;
  // Uuid "ab-12" with revision 7 gives /textures/skins/ab12.png?v=7 after the base; a new revision
  // changes only the query.
  return http::join_url(base_url, "/textures/skins/" + uuid + ".png?v=" + std::to_string(*revision));
}

std::string skin_texture_key(std::string_view url) { return "ozo-skin-" + std::string(url); }

}  // namespace ozo
