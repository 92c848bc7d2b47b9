// The catalog page: every server project with a search field, in as many
// columns as the width allows; "Подключиться" selects a project and returns
// to the home page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "backend/instances.h"
#include "ui/pages/page_context.h"

namespace ozo::ui {

void draw_catalog_screen(const PageContext& ctx, const ImRect& region);
// The content of the grid's scroll area.
void browser_grid(const PageContext& ctx);

// Copies of the instances whose lower-case "name id description address"
// holds the trimmed, lower-case query; all of them for a blank query.
std::vector<InstanceInfo> filter_instances_by_query(const std::vector<InstanceInfo>& list, std::string_view query);
// Official first, then lower `order`, then the lower-case name.
bool cmp_catalog_cards(const InstanceInfo& a, const InstanceInfo& b);

struct CatalogGridGeometry {
  int columns = 1;
  float card_width = 0.0f;
};
CatalogGridGeometry catalog_grid_geometry(float width);

inline constexpr float kCatalogCardHeight = 232.0f;
inline constexpr float kCatalogGap = 20.0f;

}  // namespace ozo::ui
