// Where the backend serves a player's skin picture, and the texture key it
// is cached under: a new skin revision gives a new address and a new key,
// so the picture is fetched afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/session.h"

namespace ozo {

// {base without trailing "/"}/textures/skins/{uuid without "-"}.png?v={revision},
// only with a session whose uuid is non-empty and made of letters, digits
// and dashes, and a revision above 0 (the skin's upload time: one before
// 1970 is no version); nothing otherwise.
std::optional<std::string> skin_picture_url(const std::optional<Session>& session, std::string_view base_url,
                                            std::optional<std::int64_t> revision);

// "ozo-skin-" followed by the address.
std::string skin_texture_key(std::string_view url);

}  // namespace ozo
