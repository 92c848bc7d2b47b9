/*
 * Draws the server catalogue: a header, a search field and a scrolling grid of cards.
 * draw_catalog_screen lets the field edit the app's query before browser_grid reads it, so typing
 * narrows the grid in the same frame. The grid filters a copy of the instance list, sorts it, lays
 * it out in rows and draws the cards, which report a click through a shared optional. The choice
 * is applied after the last card, and it also switches to the home page.
 */
#include "ui/pages/browser.h"

#include <algorithm>
#include <cmath>

#include <imgui_stdlib.h>

#include "core/user_error.h"
#include "core/utf8_text.h"
#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/pages/server_card.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_look.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

constexpr float kHoverSeconds = 0.1725f / kAnimationStretch;
constexpr ImGuiWindowFlags kGridFlags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;

Font prop(float size) { return font(Family::Proportional, size); }
ImVec2 cursor() { return ImGui::GetCursorScreenPos(); }

// The user's text of the list error, mapped once per distinct error rather
// than every frame (the mapper logs each call).
const std::string& list_error_text(const std::string& raw) {
  // The text stays valid until a call with a different error replaces it. The statics have no
  // lock, so calls must come from one thread.
  static std::string last_raw;
  static std::string last_text;
  // The empty test covers the first call: an empty `raw` equals the initial `last_raw` and would
  // otherwise never reach the mapper. Should the mapper return an empty text, it is asked again on
  // each call.
  if (last_text.empty() || raw != last_raw) {
    last_raw = raw;
    last_text = user_error_message(raw, "");
  }
  return last_text;
}

constexpr ServerCardLook kCatalogCardLook{.lift = 4.0f,
                                          .banner_height = 118.0f,
                                          .glow_width = 16.0f,
                                          .glow_strength = 0.65f,
                                          .shadow_drop = 7.0f,
                                          .shadow_alpha = 80.0f,
                                          .disc_radius = 34.0f,
                                          .initial_size = 36.0f,
                                          .pill_text_size = 11.0f,
                                          .pill_pad_x = 33.0f,
                                          .pill_pad_y = 9.0f,
                                          .pill_dot_x = 13.0f,
                                          .pill_text_x = 24.0f,
                                          .pill_halo = false,
                                          .pending_colour = TEXT_SECONDARY,
                                          .pending_dot_alpha = 255,
                                          .name_y = 10.0f,
                                          .version_y = 32.0f,
                                          .name_colour = TEXT};

// One card; puts its id into `clicked` when its button is clicked.
void draw_one_card(const PageContext& ctx, const InstanceInfo& i, const ImRect& block, bool active,
                   std::optional<std::string>& clicked) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool over = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(block.Min, block.Max);
  // The animation is keyed by instance id, not by position, so a card keeps its own hover progress
  // when filtering moves it to another cell.
  const float h = animate(animation_id("browser_card", i.id), over ? 1.0f : 0.0f, kHoverSeconds);
  const Font name = font(Family::Proportional, 15);
  // The returned rectangle, not `block`, anchors the button below, so the button follows the card
  // as it was painted. The title is laid out 32 px narrower than the block: a card of 300 leaves
  // it 268.
  const ImRect r = paint_server_card(dl, kCatalogCardLook, block, h, i, card_banner(ctx, i),
                                     card_status(ctx.app.pings, i.id),
                                     layout_card_text(name, card_title(i), block.GetWidth() - 32.0f));
  const float x1 = r.Max.x, y1 = r.Max.y;

  // The button.
  const ImRect button(x1 - 134, y1 - 42, x1 - 16, y1 - 14);
  // Only the clickable area is clipped; the button is painted from its full rectangle. When a card
  // is scrolled out of view the area becomes empty and no item is added, so hidden buttons cannot
  // be hit.
  ImRect sense = button;
  sense.ClipWithFull(window->ClipRect);
  bool hovered = false, held = false;
  if (sense.GetWidth() > 0 && sense.GetHeight() > 0) {
    const ImGuiID id = outside_id("connect", i.id);
    if (ImGui::ItemAdd(sense, id)) {
      // The active server's button is just tested for hovering, so it can never set `clicked`;
      // `hovered` has no effect on its colour or cursor either.
      if (active) {
        hovered = ImGui::ItemHoverable(sense, id);
      } else if (ImGui::ButtonBehavior(sense, id, &hovered, &held) || keyboard_button(id, sense, 14.0f)) {
        clicked = i.id;
      }
    }
  }
  // The fill of the active button; its components are already multiplied by the alpha of 66.
  Color32 fill = Color32::premultiplied(33, 47, 23, 66);
  if (!active) fill = held ? ACCENT_DISABLED : hovered ? ACCENT_HOVER : ACCENT;
  add_rounded_rect(dl, {.rect = button, .radii = CornerRadii::same(14.0f), .fill = fill});
  paint_text(dl, font(Family::InterSemiBold, 12), button.GetCenter(), kCenter,
             to_imgui(active ? ACCENT : TEXT_ON_ACCENT), active ? "Активен" : "Подключиться");
  if (!active && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void draw_empty_filter_state(std::string& query) {
  const float width = ImGui::GetContentRegionAvail().x;
  // Kept from before any item is placed: both the text and the button are centred from this x.
  // With a width of 800 the button, 160 wide, starts 320 px in.
  const ImVec2 p = cursor();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Font f = prop(13);
  const char* text = "Ничего не нашлось по фильтру";
  const ImVec2 ts = text_size(f, text);
  paint_text(dl, f, ImVec2(p.x + width / 2.0f, p.y), Anchor{Align::Center, Align::Min}, to_imgui(TEXT_MUTED), text);
  // paint_text only adds to the draw list, so the text's height has to be reserved by hand;
  // otherwise the button would land on top of it.
  ImGui::Dummy(ImVec2(width, ts.y));
  ImGui::Dummy(ImVec2(width, 14.0f));
  ImGui::SetCursorScreenPos(ImVec2(p.x + (width - 160.0f) / 2.0f, cursor().y));
  const Response reset = themed_button("Сбросить фильтр##catalog-reset", std::nullopt, 160.0f, 34.0f);
  if (reset.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The query belongs to the caller and this frame's filtering is already done, so the full list
  // returns with the next frame.
  if (reset.clicked) query.clear();
}

void draw_no_official_servers() {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = cursor();
  const Font f = prop(13);
  const char* text = "Официальных серверов пока нет";
  paint_text(ImGui::GetWindowDrawList(), f, ImVec2(p.x + width / 2.0f, p.y), Anchor{Align::Center, Align::Min}, to_imgui(TEXT_MUTED),
             text);
  ImGui::Dummy(ImVec2(width, text_size(f, text).y));
}

}  // namespace

// Keeps the instances whose name, id, description or address contains the query, in their original
// order and ignoring case. A query of blanks counts as none and returns the whole list.
std::vector<InstanceInfo> filter_instances_by_query(const std::vector<InstanceInfo>& list, std::string_view query) {
  const std::string q = lower_unicode(trim_unicode(query));
  if (q.empty()) return list;
  std::vector<InstanceInfo> out;
  for (const auto& i : list) {
    // The fields are joined with blanks and searched as one string, so a query can run across a
    // border: name "Alpha" with id "srv1" matches "alpha srv". The words are not searched
    // separately, so "srv1 alpha" does not match there.
    const std::string hay =
        lower_unicode(i.name) + " " + lower_unicode(i.id) + " " + lower_unicode(i.description) + " " +
        lower_unicode(i.server_addr);
    if (hay.find(q) != std::string::npos) out.push_back(i);
  }
  return out;
}

// Official servers come first, then lower `order` values, then names without regard to case. Cards
// equal in all three compare false both ways, as std::stable_sort requires, and keep their order
// from the list.
bool cmp_catalog_cards(const InstanceInfo& a, const InstanceInfo& b) {
  if (a.official != b.official) return a.official;
  if (a.order != b.order) return a.order < b.order;
  return lower_unicode(a.name) < lower_unicode(b.name);
}

CatalogGridGeometry catalog_grid_geometry(float width) {
  CatalogGridGeometry g;
  // One column for each full 280 px of card plus gap. When width + gap is 900, floor(3.21) gives 3
  // columns and a step of 300 from card to card. The minimum of 1 avoids a division by zero below
  // and a zero step in browser_grid's row loop; a narrow region gets one card over its whole
  // width.
  g.columns = std::max(1, static_cast<int>(std::floor((width + kCatalogGap) / 280.0f)));
  g.card_width = (width - kCatalogGap * static_cast<float>(g.columns - 1)) / static_cast<float>(g.columns);
  return g;
}

void browser_grid(const PageContext& ctx) {
  App& app = ctx.app;
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(width, 8.0f));
  // The loading, empty and error panels appear only without any instances: a list that is already
  // there stays on screen during a new request or after an error. A pending request takes
  // precedence over an earlier error.
  if (app.instances.empty()) {
    if (app.instances_rx) {
      list_loading_panel(width);
    } else if (!app.instances_error) {
      ImGui::Dummy(ImVec2(width, 80.0f));
      draw_no_official_servers();
    } else {
      list_error_card(app, width, list_error_text(*app.instances_error), "##catalog-retry", ctx.glass);
    }
    return;
  }
  std::vector<InstanceInfo> cards = filter_instances_by_query(app.instances, app.catalog_query);
  if (cards.empty()) {
    ImGui::Dummy(ImVec2(width, 70.0f));
    draw_empty_filter_state(app.catalog_query);
    return;
  }
  // Sorts the filtered copy; the app's own list keeps its order.
  std::stable_sort(cards.begin(), cards.end(), cmp_catalog_cards);
  const CatalogGridGeometry g = catalog_grid_geometry(width);
  // Resolved once before the loop, so all cards of a frame agree on which server is active.
  const std::optional<std::string> active = app.resolve_instance_id();
  std::optional<std::string> clicked;
  for (std::size_t start = 0; start < cards.size(); start += static_cast<std::size_t>(g.columns)) {
    // The row's origin is read before the Dummy moves the cursor on. The Dummy reserves the height
    // for scrolling, and the cards are then placed over it by absolute position.
    const ImVec2 row = cursor();
    ImGui::Dummy(ImVec2(width, kCatalogCardHeight));
    // The last row may be short: 7 cards in 3 columns start rows at 0, 3 and 6, and the last one
    // ends at 7, not 9.
    const std::size_t end = std::min(cards.size(), start + static_cast<std::size_t>(g.columns));
    for (std::size_t k = start; k < end; ++k) {
      const float x = row.x + static_cast<float>(k - start) * (g.card_width + kCatalogGap);
      const ImRect block(x, row.y, x + g.card_width, row.y + kCatalogCardHeight);
      draw_one_card(ctx, cards[k], block, active && *active == cards[k].id, clicked);
    }
    ImGui::Dummy(ImVec2(width, kCatalogGap));
  }
  // Applied after the loop, so that the selection does not change while cards are still being
  // drawn.
  if (clicked) {
    app.select_instance(*clicked);
    app.page = Page::Home;
  }
}

void draw_catalog_screen(const PageContext& ctx, const ImRect& region) {
  App& app = ctx.app;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The page's spaces are exact: no automatic gap between items.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float x0 = region.Min.x, y0 = region.Min.y, x1 = region.Max.x, y1 = region.Max.y;

  // Header row.
  {
    const float cy = y0 + 28.0f;
    const Font title = prop(22);
    const char* title_text = "Каталог официальных серверов";
    const ImVec2 tp = paint_text(dl, title, ImVec2(x0 + 16, cy), kLeftCenter, to_imgui(TEXT), title_text);
    const float after = tp.x + text_size(title, title_text).x + 14.0f;
    // Counts the whole list, not the cards left by the filter.
    paint_text(dl, prop(12), ImVec2(after, cy), kLeftCenter, to_imgui(TEXT_MUTED),
               std::to_string(app.instances.size()) + " доступно");
  }

  // Search row.
  {
    const float cy = y0 + 78.0f;
    const Font label = prop(12);
    const char* label_text = "Поиск:";
    paint_text(dl, label, ImVec2(x0 + 16, cy), kLeftCenter, to_imgui(TEXT_MUTED), label_text);
    const float field_x = x0 + 16 + text_size(label, label_text).x + 8.0f;
    const float w = (x1 - 16.0f) - field_x;
    // The field takes the rest of the row less 8 px, within limits: 300 px left gives 292, while
    // 100 left still gives 140.
    const float field_w = std::clamp(w - 8.0f, 140.0f, 360.0f);
    const Font input = prop(13);
    // The text height plus the 2 px frame padding above and below, which is pushed a few lines
    // down; the two must change together for the field to stay centred on `cy`.
    const float field_h = input.size + 4.0f;
    ImGui::SetCursorScreenPos(ImVec2(field_x, cy - field_h / 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 2.0f));
    ImGui::SetNextItemWidth(field_w);
    {
      ScopedFont scoped(input);
      ImGui::InputText("##catalog-query", &app.catalog_query);
      keyboard_text_field();
      standard_item_outline();
    }
    ImGui::PopStyleVar();
    // ImGui reports the rectangle of the last submitted item, so no other item may come between
    // the input field and this line.
    const ImRect field(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (app.catalog_query.empty())
      paint_text(dl, input, ImVec2(field.Min.x + 4.0f, field.GetCenter().y), kLeftCenter, to_imgui(TEXT_HINT),
                 "name / motd / адрес…");
  }

  // The scrolling grid.
  ImGui::SetCursorScreenPos(ImVec2(x0, y0 + 104.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // ImGui reads a zero or negative child size as relative to the space left, so both sides are
  // kept at 1 px or more. The 104 px taken off the height are the offset of the grid's top.
  const bool open = ImGui::BeginChild("##ozo-catalog-grid", ImVec2(std::max(x1 - x0, 1.0f), std::max(y1 - y0 - 104.0f, 1.0f)),
                                      false, kGridFlags);
  ImGui::PopStyleVar();
  if (open) browser_grid(ctx);
  // ImGui wants EndChild after each BeginChild, even one that returned false.
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

}  // namespace ozo::ui
