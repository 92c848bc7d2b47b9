/*
 * Draws the right column at absolute screen positions: two fixed cards at the top, then a child
 * window that scrolls the news and link cards. draw_side_panel runs a `y` down the column, hands
 * each card its rectangle and opens the child in the height left over. Drawing only reads the App;
 * a press on the balance card's + travels back through SidePanelResult, and open_wallet is the
 * separate step that changes the page. Most shapes go straight to the draw list, so the few real
 * ImGui items are the +, the link rows and the closing spacer.
 */
#include "ui/pages/side_panel.h"

#include <algorithm>

#include "ui/kit/fonts.h"
#include "ui/pages/nav_rail.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

constexpr Color32 kCoin = Color32::hex(0xFF9A40);
constexpr Color32 kAvatarFill = Color32::premultiplied(24, 34, 17, 48);
constexpr Color32 kRowHoverFill = Color32::premultiplied(10, 14, 7, 20);
constexpr Color32 kNewsHint = Color32::hex(0x7E9070);

void card(ImDrawList* dl, const ImRect& r) {
  add_rounded_rect(dl, {.rect = r, .radii = CornerRadii::same(12), .fill = CHIP_FILL, .stroke_width = 1.0f,
                        .stroke = GLASS_OUTLINE});
}

// Paints everything relative to the corners of `r` and registers no ImGui item, so the card and
// its chevron take no clicks.
void profile_card(const App& app, const UiAssets& assets, const TextureHandle& avatar, const ImRect& r) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x0 = r.Min.x, y0 = r.Min.y, x1 = r.Max.x;
  card(dl, r);
  const ImRect face(x0 + 12, y0 + 12, x0 + 62, y0 + 62);
  add_rounded_rect(dl, {.rect = face, .radii = CornerRadii::same(8), .fill = kAvatarFill});
  // Falls back to the default head while no avatar is ready. If that texture is missing too, only
  // the tinted square behind the face stays visible.
  const TextureHandle& picture = avatar ? avatar : assets.default_steve;
  if (picture) {
    // Two layers on the same square, face first: the transparent parts of the hat region let the
    // face show through, and in the reverse order the face would cover the hat. On a 64-pixel skin
    // the regions are columns 8 to 16 and 40 to 48, both in rows 8 to 16.
    for (const ImRect& uv : {kSkinFaceUv, kSkinHatUv})
      add_rounded_rect(dl, {.rect = face, .radii = CornerRadii::same(8), .fill = TEXT_BRIGHT, .texture = picture->id,
                            .uv = uv});
  }
  paint_text(dl, font(Family::Proportional, 15), ImVec2(x0 + 74, y0 + 18), kLeftTop, to_imgui(TEXT_BRIGHT),
             profile_card_name(app.session));
  dl->AddCircleFilled(ImVec2(x0 + 78, y0 + 50), 4.0f, to_imgui(ACCENT), 16);
  paint_text(dl, font(Family::Proportional, 12), ImVec2(x0 + 88, y0 + 44), kLeftTop, to_imgui(TEXT_MUTED), "Онлайн");
  // A triangle pointing down, 10 points wide and 6 high, its tip 18 points from the right edge.
  const ImVec2 chevron[] = {{x1 - 23, y0 + 15.5f}, {x1 - 13, y0 + 15.5f}, {x1 - 18, y0 + 21.5f}};
  add_polygon(dl, chevron, TEXT_MUTED);
}

// Returns true in the frame the + is clicked. Only that 30-point square reacts to the mouse; the
// coin, amount and rate are plain painting.
bool balance_card(const App& app, const ImRect& r) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x0 = r.Min.x, y0 = r.Min.y, x1 = r.Max.x, cy = r.GetCenter().y;
  card(dl, r);
  dl->AddCircleFilled(ImVec2(x0 + 22, cy), 10.0f, to_imgui(kCoin), 24);
  paint_text(dl, font(Family::Proportional, 13), ImVec2(x0 + 22, cy), kCenter, to_imgui(TEXT_BRIGHT), "✿");
  paint_text(dl, font(Family::Proportional, 14), ImVec2(x0 + 42, y0 + 12), kLeftTop, to_imgui(TEXT_BRIGHT),
             balance_text(app.currency_balance));
  paint_text(dl, font(Family::Proportional, 10), ImVec2(x0 + 42, y0 + 32), kLeftTop, to_imgui(TEXT_MUTED),
             "1 руб = 1 пирр");
  // The clickable square is placed by hand on the very spot the disc is painted, 5 points from the
  // right edge and centred in height. It is allocated before the disc because the fill colour
  // depends on its hover state.
  ImGui::SetCursorScreenPos(ImVec2(x1 - 35, cy - 15));
  const Response plus = allocate_clickable("##ozo-balance-plus", ImVec2(30, 30));
  add_rounded_rect(dl, {.rect = ImRect(x1 - 35, cy - 15, x1 - 5, cy + 15), .radii = CornerRadii::same(999),
                        .fill = plus.hovered ? ACCENT_HOVER : ACCENT});
  paint_text(dl, font(Family::Proportional, 18), ImVec2(x1 - 20, cy), kCenter, IM_COL32(0, 0, 0, 255), "+");
  return plus.clicked;
}

// A 40-point row of the full width that shows hover feedback only.
Response hover_row(const char* id, float width) {
  Response r = allocate_clickable(id, ImVec2(width, 40));
  if (r.hovered && r.rect.GetWidth() > 0.0f)
    add_rounded_rect(ImGui::GetWindowDrawList(), {.rect = r.rect, .radii = CornerRadii::same(8), .fill = kRowHoverFill});
  return r;
}

void small_muted_label(ImVec2 at, std::string_view text) {
  paint_text(ImGui::GetWindowDrawList(), font(Family::Proportional, 10), at, kLeftTop, to_imgui(TEXT_MUTED), text);
}

// The hover row comes first because it supplies both the rectangle and the hover state that pick
// the colours. An icon wins over a glyph; with neither, the left slot stays empty and the caption
// still starts 46 points in, so captions line up across rows.
void link_row(const char* id, float width, const TextureHandle& icon, std::string_view glyph, std::string_view caption) {
  const Response r = hover_row(id, width);
  // A row squeezed to no width has been allocated but gets no painting, since icon and caption
  // have fixed offsets and would spill outside it.
  if (r.rect.GetWidth() <= 0.0f) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float left = r.rect.Min.x, right = r.rect.Max.x, cy = r.rect.GetCenter().y;
  if (icon) {
    dl->AddImage(icon->id, ImVec2(left + 12, cy - 10), ImVec2(left + 32, cy + 10), ImVec2(0, 0), ImVec2(1, 1),
                 to_imgui(r.hovered ? ACCENT : TEXT_MUTED));
  } else if (!glyph.empty()) {
    paint_text(dl, font(Family::Proportional, 18), ImVec2(left + 22, cy), kCenter,
               to_imgui(r.hovered ? ACCENT : TEXT_MUTED), glyph);
  }
  paint_text(dl, font(Family::Proportional, 14), ImVec2(left + 46, cy), kLeftCenter,
             to_imgui(r.hovered ? TEXT_BRIGHT : TEXT), caption);
  paint_text(dl, font(Family::Proportional, 15), ImVec2(right - 14, cy), kCenter, to_imgui(TEXT_MUTED), "›");
}

// The news block: no App state; the catalog's news feed has no side entry.
void side_news_panel(ImVec2 at, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  small_muted_label(at, "НОВОСТИ");
  const float top = at.y + font(Family::Proportional, 10).size + 8.0f;
  // Centre of the 48-point body that home_side_panel reserves under the heading; the two lines sit
  // 8 points above and 10 below it. A change to that height has to be made in both places.
  const ImVec2 c(at.x + width / 2, top + 24);
  paint_text(dl, font(Family::Proportional, 13), ImVec2(c.x, c.y - 8), kCenter, to_imgui(TEXT_MUTED),
             "Новостей пока нет");
  paint_text(dl, font(Family::Proportional, 11), ImVec2(c.x, c.y + 10), kCenter, to_imgui(kNewsHint),
             "следи за обновлениями :)");
}

// Sizes both cards up front, since a frame must be painted before the content lying on it. With a
// label size of 10, label_h is 18, the news card is 10 + 18 + 48 + 10 = 86 high and the links card
// 10 + 18 + 120 + 10 = 158. A fourth link needs the factor 3 raised as well.
void home_side_panel(const UiAssets& assets, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Frames: 12 points in at the sides, 10 at the top and bottom.
  const float label_h = font(Family::Proportional, 10).size + 8.0f;
  const float news_h = 10.0f + label_h + 48.0f + 10.0f;
  card(dl, ImRect(origin.x, origin.y, origin.x + width, origin.y + news_h));
  side_news_panel(ImVec2(origin.x + 12, origin.y + 10), width - 24);

  const float links_top = origin.y + news_h + 12.0f;
  const float links_h = 10.0f + label_h + 3 * 40.0f + 10.0f;
  card(dl, ImRect(origin.x, links_top, origin.x + width, links_top + links_h));
  small_muted_label(ImVec2(origin.x + 12, links_top + 10), "ПОЛЕЗНОЕ");
  // Each row gets an absolute position, 40 points below the one before; left to the layout,
  // ImGui's item spacing would be added between rows and push the last one past its card.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 12, links_top + 10 + label_h));
  const float row_w = width - 24;
  link_row("##ozo-link-discord", row_w, assets.icon_discord, {}, "Наш Discord");
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 12, links_top + 10 + label_h + 40));
  link_row("##ozo-link-vk", row_w, assets.icon_vk, {}, "Группа ВКонтакте");
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 12, links_top + 10 + label_h + 80));
  link_row("##ozo-link-support", row_w, nullptr, "?", "Поддержка");
  // The last row ends 10 points above the card's bottom edge, and painted frames do not count as
  // content. This empty item at the edge extends the scroll range to the whole card.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, links_top + links_h));
  ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace

void open_wallet(App& app, double now) {
  app.page = Page::Profile;
  app.profile.tab = ProfileTab::Wallet;
  app.profile.tab_switched_at = now;
}

// A known balance of zero gives "0 пирр"; the dash is kept for a balance that is not known.
std::string balance_text(std::optional<std::int64_t> balance) {
  if (!balance) return "—";
  return std::to_string(*balance) + " пирр";
}

std::string profile_card_name(const std::optional<Session>& session) {
  if (!session) return "OZO_Player";
  return session->shown_name();
}

// Heights add up from the top: 18 points of margin, 74 + 10 for the profile card, 56 + 12 for the
// balance card, so the scrolling part begins 170 points below the top of `side`. A new fixed card
// has to advance `y` by its height and gap in the same way.
SidePanelResult draw_side_panel(const App& app, const UiAssets& assets, const TextureHandle& avatar, const ImRect& side) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(side.Min, side.Max, to_imgui(kColumnFill));
  dl->AddLine(ImVec2(side.Min.x + 0.5f, side.Min.y), ImVec2(side.Min.x + 0.5f, side.Max.y), to_imgui(GLASS_OUTLINE), 1.0f);

  const ImRect inner(side.Min.x + 14, side.Min.y + 18, side.Max.x - 14, side.Max.y - 14);
  // The cards keep their width while the panel narrows: they slide out.
  float y = inner.Min.y;
  profile_card(app, assets, avatar, ImRect(inner.Min.x, y, inner.Min.x + kSideCardWidth, y + 74));
  y += 74 + 10;
  SidePanelResult result;
  result.wallet_clicked = balance_card(app, ImRect(inner.Min.x, y, inner.Min.x + kSideCardWidth, y + 56));
  y += 56 + 12;

  // At least one point, as for the width below: BeginChild reads zero or a negative size as "use
  // the remaining space", which would make the child larger in a panel too small for it.
  const float height = std::max(inner.Max.y - y, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(inner.Min.x, y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The scrollbar is hidden, yet the wheel still scrolls. A false result means the child is fully
  // clipped, so its content can be skipped.
  if (ImGui::BeginChild("##ozo-side-scroll", ImVec2(std::max(inner.GetWidth(), 1.0f), height), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar))
    home_side_panel(assets, inner.GetWidth());
  // ImGui wants EndChild after every BeginChild, also when that returned false, so it stands
  // outside the condition.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  return result;
}

}  // namespace ozo::ui
