/*
 * Draws one frame of the window from painters the caller supplies. main_window_layout turns the
 * window rectangle and the animation value into column rectangles by arithmetic alone;
 * render_main_window opens child areas over them and hands each painter its region. Layers go back
 * to front: backdrop, content, overlays, title bar, corners. Title bar actions are returned for
 * the caller to carry out.
 */
#include "ui/shell/main_window.h"

#include <algorithm>

#include "ui/kit/login_widgets.h"

namespace ozo::ui {

namespace {

constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
constexpr ImGuiWindowFlags kFixedAreaFlags =
    kAreaFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// A child area over `rect` of the current window; `body` draws into it.
template <class F>
void child_area(const char* id, const ImRect& rect, ImGuiWindowFlags flags, F&& body) {
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // A zero size would mean "fill the rest": keep every area at least 1 point.
  const ImVec2 size(std::max(rect.GetWidth(), 1.0f), std::max(rect.GetHeight(), 1.0f));
  const bool open = ImGui::BeginChild(id, size, false, flags);
  // BeginChild has read the padding by now; popping it before `body` gives the painter the
  // caller's style back. EndChild has to follow even when BeginChild returns false.
  ImGui::PopStyleVar();
  if (open) body();
  ImGui::EndChild();
}

void paint(const RegionPainter& piece, const ImRect& region) {
  if (piece) piece(region);
}

}  // namespace

const PagePiece* MainWindowPieces::page(Page p) const {
  for (const PagePiece& piece : pages)
    if (piece.page == p) return &piece;
  return nullptr;
}

// At detail_anim 0.5, e is 0.875: the rail is 27.5 + 59.5 = 87 points wide and the side column
// 38.75. That column still takes its space but is under 40 points, so side_drawn is false.
MainWindowLayout main_window_layout(const ImRect& window, float detail_anim) {
  MainWindowLayout l;
  l.content = ImRect(window.Min.x, window.Min.y + kTitleBarHeight, window.Max.x, window.Max.y);
  const float t = std::clamp(detail_anim, 0.0f, 1.0f);
  const float inv = 1.0f - t;
  const float e = 1.0f - inv * inv * inv;
  const float rail_width = kRailExpandedWidth * (1.0f - e) + kRailCollapsedWidth * e;
  const float side_width = kSidePanelWidth * (1.0f - e);
  const ImRect& c = l.content;
  l.rail = ImRect(c.Min.x, c.Min.y, c.Min.x + rail_width, c.Max.y);
  l.side = side_width > 1.0f ? ImRect(c.Max.x - side_width, c.Min.y, c.Max.x, c.Max.y)
                             : ImRect(c.Max.x, c.Min.y, c.Max.x, c.Max.y);
  // In a window narrower than rail plus side panel the centre gets zero width, not a negative one.
  l.centre = ImRect(l.rail.Max.x, c.Min.y, std::max(l.rail.Max.x, l.side.Min.x), c.Max.y);
  // Tested on t, not on the eased e: at t = 0.55 the rail is already down to about 82 points.
  l.rail_collapsed = t > 0.55f;
  l.side_drawn = side_width > 1.0f && l.side.GetWidth() >= 40.0f;
  return l;
}

MainWindowResult render_main_window(const MainWindowView& view, const MainWindowPieces& pieces, const ImRect& window) {
  paint(pieces.backdrop, window);
  if (view.shape) view.shape->apply();

  const MainWindowLayout layout = main_window_layout(window, view.detail_anim);
  child_area("##ozo-content", layout.content, kFixedAreaFlags, [&] {
    if (const PagePiece* whole = pieces.page(view.page); whole && whole->area == PageArea::Content) {
      paint(whole->paint, layout.content);
      return;
    }
    child_area("##ozo-rail", layout.rail, kFixedAreaFlags, [&] { paint(pieces.rail, layout.rail); });
    child_area("##ozo-centre", layout.centre, kFixedAreaFlags, [&] {
      if (view.open_project) {
        paint(pieces.project_page, layout.centre);
        return;
      }
      // Looked up after the rail, whose click shows its page in this frame.
      const PagePiece* shown = pieces.page(view.page);
      if (!shown) return;
      if (shown->area == PageArea::Scrolled)
        child_area("##ozo-page-scroll", layout.centre, kAreaFlags, [&] { paint(shown->paint, layout.centre); });
      else
        paint(shown->paint, layout.centre);
    });
    // child_area would stretch an empty column to 1 point, so a closed side panel opens no area at
    // all.
    if (layout.side.GetWidth() > 1.0f) {
      child_area("##ozo-side", layout.side, kFixedAreaFlags, [&] {
        if (layout.side_drawn) paint(pieces.side_panel, layout.side);
      });
    }
  });

  ImGui::SetCursorScreenPos(layout.content.Min);
  paint(pieces.overlays, layout.content);
  // The login card may be gone by now (signed in); its password must not
  // stay in ImGui's edit buffers for the session.
  forget_closed_password_edit();

  MainWindowResult result;
  result.title_bar = draw_title_bar(window);
  // The foreground list is rendered over all windows, so the corners cut the title bar as well.
  punch_window_corners(ImGui::GetForegroundDrawList(), window, kWindowCornerRadius);
  return result;
}

}  // namespace ozo::ui
