#include "ui/kit/focus.h"

#include <algorithm>
#include <vector>

#include "ui/kit/colour.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

struct Stop {
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;
  ImRect rect;
  float rounding = 0.0f;
  bool text = false;
};

struct FocusFrame {
  ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<Stop> stops;
  bool trapped = false;  // a dialog owns the stops of this frame
  bool sealed = false;   // the dialog has ended: later stops lie under it
  std::size_t row_start = 0;  // of the row being added
  // What had the focus when the previous frame ended: ImGui's own tabbing
  // may already have moved it in this frame before Tab is handled here.
  ImGuiID last_focus = 0;
};

// The stops of the current frame of the current context; a new frame (or
// another context, as in tests) starts an empty list.
FocusFrame& current() {
  static FocusFrame f;
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const int frame = ImGui::GetFrameCount();
  if (f.context != ctx || f.frame != frame) {
    if (f.context != ctx) f.last_focus = 0;
    f.context = ctx;
    f.frame = frame;
    f.stops.clear();
    f.trapped = false;
    f.sealed = false;
  }
  return f;
}

void add_stop(const Stop& stop) {
  FocusFrame& f = current();
  if (f.sealed || stop.id == 0) return;
  f.stops.push_back(stop);
}

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressedMap(key, false); }

// Moves the keyboard focus to `stop`; a text field starts editing.
void focus(const Stop& stop, bool show) {
  ImGuiContext& g = *GImGui;
  const bool was_visible = !g.NavDisableHighlight;
  if (g.ActiveId != 0 && g.ActiveId != stop.id) ImGui::ClearActiveID();
  ImGui::SetFocusID(stop.id, stop.window);
  ImGuiWindow* w = stop.window;
  w->NavRectRel[g.NavLayer] = ImRect(stop.rect.Min.x - w->Pos.x, stop.rect.Min.y - w->Pos.y,
                                     stop.rect.Max.x - w->Pos.x, stop.rect.Max.y - w->Pos.y);
  if (show || was_visible) {
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
  }
  // A text field starts taking keys on the next frame; a button drops what
  // ImGui's own tabbing may have queued for a field.
  g.NavNextActivateId = stop.text ? stop.id : 0;
  g.NavNextActivateFlags = stop.text ? ImGuiActivateFlags_PreferInput | ImGuiActivateFlags_TryToPreserveState
                                     : ImGuiActivateFlags_None;
  if (show) ImGui::ScrollToBringRectIntoView(w, stop.rect);
}

void draw_ring(const Stop& stop) {
  ImDrawList* dl = stop.window->DrawList;
  const ImRect clip = stop.window->OuterRectClipped;
  // Around the widget, but where that would leave what the window shows
  // (a widget at the window's edge), along the inside of that edge.
  const float reach = kFocusRingWidth + kFocusRingEdgeWidth;
  ImRect ring = stop.rect;
  ring.Expand(kFocusRingGap);
  ring.Min.x = std::max(ring.Min.x, clip.Min.x + reach);
  ring.Min.y = std::max(ring.Min.y, clip.Min.y + reach);
  ring.Max.x = std::min(ring.Max.x, clip.Max.x - reach);
  ring.Max.y = std::min(ring.Max.y, clip.Max.y - reach);
  if (ring.Min.x >= ring.Max.x || ring.Min.y >= ring.Max.y) return;
  const float radius = std::min(stop.rounding + kFocusRingGap, std::min(ring.GetWidth(), ring.GetHeight()) * 0.5f);
  dl->PushClipRect(clip.Min, clip.Max, false);
  // The dark edge just outside the white.
  ImRect edge = ring;
  edge.Expand((kFocusRingWidth + kFocusRingEdgeWidth) * 0.5f);
  add_rounded_rect(dl, {.rect = edge,
                        .radii = CornerRadii::same(radius + (kFocusRingWidth + kFocusRingEdgeWidth) * 0.5f),
                        .stroke_width = kFocusRingEdgeWidth,
                        .stroke = kFocusRingEdge});
  add_rounded_rect(dl, {.rect = ring, .radii = CornerRadii::same(radius), .stroke_width = kFocusRingWidth,
                        .stroke = kFocusRing});
  dl->PopClipRect();
}

}  // namespace

bool keyboard_button(ImGuiID id, const ImRect& rect, float rounding) {
  ImGuiContext& g = *GImGui;
  if (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) return false;
  add_stop({.id = id, .window = g.CurrentWindow, .rect = rect, .rounding = rounding});
  if (g.NavId != id || g.NavDisableHighlight || g.ActiveId != 0) return false;
  if (g.IO.KeyCtrl || g.IO.KeyAlt) return false;
  return key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter);
}

void keyboard_text_field() {
  ImGuiContext& g = *GImGui;
  if (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) return;
  add_stop({.id = g.LastItemData.ID, .window = g.CurrentWindow, .rect = g.LastItemData.Rect, .text = true});
}

void begin_focus_trap() {
  FocusFrame& f = current();
  f.stops.clear();
  f.trapped = true;
  f.sealed = false;
}

void end_focus_trap() { current().sealed = true; }

void begin_focus_row() {
  FocusFrame& f = current();
  f.row_start = f.stops.size();
}

void end_focus_row() {
  FocusFrame& f = current();
  if (f.row_start > f.stops.size()) return;
  std::stable_sort(f.stops.begin() + static_cast<std::ptrdiff_t>(f.row_start), f.stops.end(),
                   [](const Stop& a, const Stop& b) { return a.rect.Min.x < b.rect.Min.x; });
}

void finish_keyboard_focus() {
  ImGuiContext& g = *GImGui;
  FocusFrame& f = current();
  const ImGuiID before = f.last_focus;
  f.last_focus = g.ActiveId != 0 ? g.ActiveId : g.NavId;
  if (f.stops.empty()) return;
  auto index_of = [&](ImGuiID id) -> int {
    if (id == 0) return -1;
    const auto it = std::ranges::find(f.stops, id, &Stop::id);
    return it == f.stops.end() ? -1 : static_cast<int>(it - f.stops.begin());
  };
  const bool tab = key_pressed(ImGuiKey_Tab) && !g.IO.KeyCtrl && !g.IO.KeyAlt;
  if (tab) {
    // ImGui's own tabbing would jump to the first text field instead.
    ImGui::NavMoveRequestCancel();
    const int n = static_cast<int>(f.stops.size());
    const int at = index_of(before);
    const int step = g.IO.KeyShift ? -1 : 1;
    const int next = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    focus(f.stops[static_cast<size_t>(next)], true);
  } else if (f.trapped && index_of(g.ActiveId) < 0 && index_of(g.NavId) < 0) {
    // A dialog just opened: the keyboard works in it, not on the page beneath.
    focus(f.stops.front(), false);
  }
  f.last_focus = g.ActiveId != 0 ? g.ActiveId : g.NavId;
  if (g.NavDisableHighlight) return;
  const int at = index_of(g.NavId);
  if (at >= 0 && !f.stops[static_cast<size_t>(at)].text) draw_ring(f.stops[static_cast<size_t>(at)]);
}

}  // namespace ozo::ui
