// The navigation rail, the left column of the main window: the brand block,
// the entries of the pages that name a rail label in ui/pages/page_table.h
// (home, friends, profile, settings), and while expanded the
// community icons and the version. Expanded (labels) while the project-page
// animation is at most 0.55, collapsed (icon squares) above. An expanded
// entry selects its page; a collapsed square also closes the project page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/colour.h"
#include "ui/kit/ui_assets.h"

namespace ozo::ui {

// Draws the rail into `rail` (the rail column, in screen points) and applies
// its clicks to the App.
void draw_nav_rail(App& app, const UiAssets& assets, const ImRect& rail);

// The friends badge: the count below 10, "9+" from 10, none without requests.
std::optional<std::string> friends_badge_text(std::size_t requests);

// Fills and colours of an entry for its clamped active and hover values:
// the hover fill CHIP_FILL_HOVER x hov mixed toward the accent fill by act.
Color32 nav_item_fill(float act, float hov);    // expanded: accent (20, 28, 14, 40)
Color32 nav_square_fill(float act, float hov);  // collapsed: accent (27, 38, 19, 54)
// TEXT_MUTED toward white by max(act, 0.6 hov).
Color32 nav_label_colour(float act, float hov);

// Every byte x t, truncated (t clamped to 0..1).
Color32 scale_bytes(Color32 c, float t);

inline constexpr float kRailCollapseAt = 0.55f;
inline constexpr Color32 kColumnFill = Color32::premultiplied(2, 3, 3, 64);

}  // namespace ozo::ui
