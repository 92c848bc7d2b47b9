// The home page: the brand header, the title and the grid of server cards
// with its loading, error and empty states. A click on a card selects the
// instance and opens its project page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "backend/instances.h"
#include "ui/pages/page_context.h"

namespace ozo::ui {

// The whole page into the current (scrolling) area over `region`.
void draw_home_page(const PageContext& ctx, const ImRect& region);
// The grid or its state at the cursor, `width` wide; advances the cursor.
void home_screen(const PageContext& ctx, float width);

// Official first, then lower `order`, then the lower-case title.
bool cmp_home_cards(const InstanceInfo& a, const InstanceInfo& b);
// A stable-sorted copy of the list.
std::vector<InstanceInfo> sorted_home_cards(const std::vector<InstanceInfo>& list);

struct HomeGridGeometry {
  int columns = 1;
  float card_width = 0.0f;
  float height = 0.0f;  // of the whole grid block
};
HomeGridGeometry home_grid_geometry(float width, std::size_t count);

// The first line of an error text that is not blank, trimmed; "Сетевая
// ошибка" when there is none.
std::string first_error_line(std::string_view text);

inline constexpr float kHomeCardHeight = 220.0f;
inline constexpr float kHomeCardGap = 24.0f;
inline constexpr float kHomeRowPitch = kHomeCardHeight + kHomeCardGap;

}  // namespace ozo::ui
