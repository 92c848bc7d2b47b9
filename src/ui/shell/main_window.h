// The main window frame: the order of the layers of one frame, the split of
// the window into the title strip and the three columns (navigation rail,
// centre, side panel), the collapse of the rail while a project page is
// open, and the dispatch of the centre on the page. The pieces it hosts
// come in as painters of their regions; a piece not given leaves its region
// empty.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_records.h"
#include "ui/kit/window_shape.h"
#include "ui/pages/page_table.h"
#include "ui/shell/title_bar.h"

namespace ozo::ui {

// Column geometry of one frame, in window coordinates (points).
struct MainWindowLayout {
  ImRect content;  // the window below the title strip
  ImRect rail;
  ImRect centre;
  ImRect side;  // empty (zero width) once the side panel is gone
  bool rail_collapsed = false;  // the rail shows its icon form
  bool side_drawn = false;      // the side panel draws into its column
};

// t = detail_anim clamped to 0..1, e = 1 - (1 - t)^3; rail 220 → 68 and
// side 310 → 0 points as e goes 0 → 1. The rail collapses once t > 0.55;
// the side panel draws while its column is wider than 1 point and at least
// 40 points.
MainWindowLayout main_window_layout(const ImRect& window, float detail_anim);

// Draws one hosted piece into its region (inside a child area that covers
// it, top-down layout, no margin).
using RegionPainter = std::function<void(const ImRect& region)>;

// One page (a row of ui/pages/page_table.h) and where it is shown.
struct PagePiece {
  Page page;
  PageArea area;
  RegionPainter paint;
};

struct MainWindowPieces {
  RegionPainter backdrop;  // whole window, first: custom background and the blurred backdrop
  std::vector<PagePiece> pages;
  RegionPainter rail;          // not on a page shown over the whole content area
  RegionPainter project_page;  // centre, while a project is open, over any centre page
  RegionPainter side_panel;
  // Content area, after the columns, on every page: the dialogs and the
  // status pill. Drawn in the window's base layer; a piece that must take
  // input above the columns opens its own area.
  RegionPainter overlays;

  // The painter of `page`; null when no piece shows it.
  const PagePiece* page(Page page) const;
};

// What the frame reads of the App. `page` and `open_project` are read where
// they are used, so a click in the rail shows its page in the same frame.
struct MainWindowView {
  const Page& page;
  const std::optional<std::string>& open_project;
  float detail_anim = 0.0f;
  // The native window's shape; null: no window to shape (tests).
  WindowShape* shape = nullptr;
};

struct MainWindowResult {
  TitleBarAction title_bar;
};

// One frame of the main window over `window` (the full-window area).
MainWindowResult render_main_window(const MainWindowView& view, const MainWindowPieces& pieces, const ImRect& window);

inline constexpr float kRailExpandedWidth = 220.0f;
inline constexpr float kRailCollapsedWidth = 68.0f;
inline constexpr float kSidePanelWidth = 310.0f;

}  // namespace ozo::ui
