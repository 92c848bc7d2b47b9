// Every page of the window in one table. A new page is a value of `Page`
// (app/app_records.h), the page's own files and one row of the table; the
// window shell shows a page by its row and the navigation rail lists the
// rows that name a rail label, in table order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_records.h"
#include "ui/pages/page_context.h"

namespace ozo::ui {

// Where the window shows a page.
enum class PageArea : std::uint8_t {
  Content,   // the whole area below the title strip, without rail and side panel
  Centre,    // the centre column, between the rail and the side panel
  Scrolled,  // the centre column, inside a vertical scroll area
};

struct PageEntry {
  Page page;
  PageArea area;
  void (*draw)(const PageContext& ctx, const ImRect& region);
  std::string_view rail_label = {};  // empty: not in the rail
  std::string_view rail_icon = {};   // the collapsed rail's glyph
};

std::span<const PageEntry> page_table();

}  // namespace ozo::ui
