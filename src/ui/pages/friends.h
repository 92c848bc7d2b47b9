// The friends page: a header with the number of friends online, the status
// line of the last friend action, and a scrolled screen with the add-friend
// card, the incoming requests (accept, reject) and the friends list (remove),
// or in its place a loading, empty or error card. It reads the lists the
// social refresh delivers and starts the friend actions; it keeps nothing
// but the text of the add-friend field (in the App).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

void friends_page(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop);

// The pieces, drawn at the cursor of the current window.
void friends_online_header(std::span<const Friend> friends);
void friends_screen(App& app, const std::optional<GlassBackdrop>& backdrop);
void add_friend_row(App& app);
void section_caption(std::string_view text);
// A small pill at `rect`, keyed by its label and the rectangle's corner.
Response pill_button(const ImRect& rect, std::string_view label, Color32 fill, Color32 text);

// Pure rules of the page.
// Playing, then online, then everyone else; by user name (bytes) within a
// group. Use with a stable sort.
bool friend_order(const Friend& a, const Friend& b);
// Friends whose status is anything but exactly "offline".
std::size_t friends_online(std::span<const Friend> friends);
// "Играет (<instance, 14 characters at most>)", "В лаунчере" or "Не в сети".
std::string friend_status_text(const Friend& f);
// The name a row shows: the display name, else the user name.
std::string_view friend_shown_name(const Friend& f);
// The status line is an error (drawn in ERROR) when its first 12 bytes are
// "Ошибка" or "Сессия".
bool status_line_is_error(std::string_view line);

// The glass styles of the loading and the error card.
inline constexpr GlassStyle kFriendsLoadingGlass{0x0044003606100806};
inline constexpr GlassStyle kFriendsErrorGlass{0x0058002A06140C08};

}  // namespace ozo::ui
