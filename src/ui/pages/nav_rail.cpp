/*
 * Draws the left column and turns clicks on it into page changes. The project-view animation
 * decides the form: at or below the threshold the entries are wide labelled rows, above it centred
 * icon squares. A single y runs down the rail, and each block is placed at it and then adds its
 * own height, so the heights added in draw_nav_rail must match what the helpers draw. The two
 * forms keep separate hover and active animations, both fed into the same colour helpers.
 */
#include "ui/pages/nav_rail.h"

#include <algorithm>

#include "ozo/deployment.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/community_icons.h"
#include "ui/pages/page_table.h"

namespace ozo::ui {

namespace {

constexpr float kActiveSeconds = 0.18f;
constexpr float kHoverSeconds = 0.10f;

// The salt and key together name the stored animation, so two entries with the same label or icon
// would share one value.
float anim01(std::string_view salt, std::string_view key, bool on, float seconds) {
  return std::clamp(animate(animation_id(salt, key), on ? 1.0f : 0.0f, seconds), 0.0f, 1.0f);
}

void rail_brand(const UiAssets& assets, ImVec2 min, float w, float t) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The logo slides from 40 points off the left edge at t = 0 to the middle of the rail at t = 1.
  const ImVec2 c(min.x + 40.0f + t * (w / 2.0f - 40.0f), min.y + 26.0f);
  const ImRect logo(c.x - 18.0f, c.y - 18.0f, c.x + 18.0f, c.y + 18.0f);
  if (assets.logo) {
    add_rounded_rect(dl, {.rect = logo, .radii = CornerRadii::same(6), .fill = TEXT_BRIGHT, .texture = assets.logo->id});
  } else {
    add_rounded_rect(dl, {.rect = logo, .radii = CornerRadii::same(8), .fill = ACCENT});
    paint_text(dl, font(Family::Proportional, 20), c, kCenter, to_imgui(TEXT_DARK), "O");
  }
  // The text fades twice as fast as the logo moves: t = 0.25 gives half strength, and it is gone
  // by t = 0.5, before the rail collapses at 0.55.
  const float a = std::clamp(1.0f - 2.0f * t, 0.0f, 1.0f);
  if (a <= 0.01f) return;
  const auto v = static_cast<std::uint8_t>(a * 255.0f);
  // White with premultiplied alpha: all four bytes carry the same v, so the text fades without a
  // tint.
  paint_text(dl, font(Family::Proportional, 18), ImVec2(min.x + 70.0f, min.y + 18.0f), kLeftCenter,
             to_imgui(Color32::premultiplied(v, v, v, v)), "OZO");
  paint_text(dl, font(Family::Proportional, 9), ImVec2(min.x + 70.0f, min.y + 36.0f), kLeftCenter,
             to_imgui(scale_bytes(TEXT_MUTED, a)), "PROJECT");
}

void nav_item(App& app, const PageEntry& item, ImVec2 min) {
  ImGui::SetCursorScreenPos(min);
  const Response r =
      allocate_clickable(std::string("##ozo-nav-") + std::string(item.rail_label), ImVec2(196.0f, 40.0f));
  // Read before the click is applied, so the highlight starts to move in the next frame.
  const bool active = app.page == item.page;
  const float act = anim01("nav_active", item.rail_label, active, kActiveSeconds);
  const float hov = anim01("nav_hover", item.rail_label, r.hovered && !active, kHoverSeconds);
  if (r.clicked) app.page = item.page;
  // Only painting is skipped for an empty rectangle; the animations and the click have already
  // been handled.
  if (r.rect.GetWidth() <= 0.0f) return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImRect& b = r.rect;
  const float cy = b.GetCenter().y;
  add_rounded_rect(dl, {.rect = b, .radii = CornerRadii::same(8), .fill = nav_item_fill(act, hov)});
  // The accent bar grows to 3 points wide with act; below a tenth of a point it is left out.
  if (act * 3.0f > 0.1f)
    add_rounded_rect(dl, {.rect = ImRect(b.Min.x, b.Min.y + 8.0f, b.Min.x + 3.0f * act, b.Max.y - 8.0f),
                          .radii = CornerRadii::same(2),
                          .fill = ACCENT});
  paint_text(dl, font(Family::Proportional, 12), ImVec2(b.Min.x + 24.0f, cy), kLeftCenter,
             to_imgui(nav_label_colour(act, hov)), item.rail_label);
  if (item.page == Page::Friends) {
    if (auto badge = friends_badge_text(app.friend_requests.size())) {
      const ImVec2 pc(b.Max.x - 20.0f, cy);
      add_rounded_rect(dl, {.rect = ImRect(pc.x - 11.0f, pc.y - 9.0f, pc.x + 11.0f, pc.y + 9.0f),
                            .radii = CornerRadii::same(999),
                            .fill = DANGER});
      paint_text(dl, font(Family::Proportional, 10), pc, kCenter, to_imgui(TEXT_BRIGHT), *badge);
    }
  }
}

void nav_rail(App& app, const PageEntry& item, ImVec2 min, float w) {
  ImGui::SetCursorScreenPos(ImVec2(min.x + (w - 44.0f) / 2.0f, min.y));
  const Response r =
      allocate_clickable(std::string("##ozo-nav-square-") + std::string(item.rail_label), ImVec2(44, 44));
  // With a project open no square is lit, since the project and not app.page is what the player
  // sees.
  const bool lit = app.page == item.page && !app.open_project;
  const float act = anim01("nav_icon_active", item.rail_icon, lit, kActiveSeconds);
  const float hov = anim01("nav_icon_hover", item.rail_icon, r.hovered && !lit, kHoverSeconds);
  if (r.clicked) {
    // Closing the project comes with the page change; setting the page alone would leave the
    // project open.
    app.open_project.reset();
    app.page = item.page;
  }
  if (r.rect.GetWidth() <= 0.0f) return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c = r.rect.GetCenter();
  add_rounded_rect(dl, {.rect = r.rect, .radii = CornerRadii::same(10), .fill = nav_square_fill(act, hov)});
  const Color32 ink = nav_label_colour(act, hov);
  // Home and Profile are drawn as shapes around the centre c; the other pages show the text of
  // their rail_icon, so a new entry needs that text or a case here.
  switch (item.page) {
    case Page::Home: {
      const ImVec2 roof[] = {{c.x - 8, c.y - 1}, {c.x, c.y - 9}, {c.x + 8, c.y - 1}};
      add_polygon(dl, roof, ink);
      add_rounded_rect(dl, {.rect = ImRect(c.x - 6, c.y - 1, c.x + 6, c.y + 8), .radii = CornerRadii::same(1.5f), .fill = ink});
      break;
    }
    case Page::Profile: {
      dl->AddCircleFilled(ImVec2(c.x, c.y - 4), 3.6f, to_imgui(ink), 24);
      const ImVec2 body[] = {{c.x - 6.5f, c.y + 8}, {c.x - 5, c.y + 2.5f}, {c.x + 5, c.y + 2.5f}, {c.x + 6.5f, c.y + 8}};
      add_polygon(dl, body, ink);
      break;
    }
    default:
      paint_text(dl, font(Family::Proportional, 18), c, kCenter, to_imgui(ink), item.rail_icon);
      break;
  }
}

}  // namespace

Color32 scale_bytes(Color32 c, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  // Alpha is scaled along with the colour bytes, which keeps a premultiplied colour valid while it
  // fades. The cast cuts off the fraction: 255 x 0.5 gives 127.
  auto one = [t](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v * t, 0.0f, 255.0f)); };
  return Color32{one(c.r), one(c.g), one(c.b), one(c.a)};
}

Color32 nav_item_fill(float act, float hov) {
  // The hover fill is mixed away as act rises, so a fully active entry has the accent fill
  // whatever hov is.
  return mix(scale_bytes(CHIP_FILL_HOVER, hov), Color32::premultiplied(20, 28, 14, 40), act);
}

Color32 nav_square_fill(float act, float hov) {
  return mix(scale_bytes(CHIP_FILL_HOVER, hov), Color32::premultiplied(27, 38, 19, 54), act);
}

Color32 nav_label_colour(float act, float hov) {
  // Hover alone reaches 0.6 of the way to the bright colour; taking the larger value instead of
  // the sum keeps an active entry from dimming or overshooting.
  const float m = std::clamp(std::max(act, 0.6f * hov), 0.0f, 1.0f);
  return mix(TEXT_MUTED, TEXT_BRIGHT, m);
}

std::optional<std::string> friends_badge_text(std::size_t requests) {
  if (requests == 0) return std::nullopt;
  if (requests >= 10) return "9+";
  return std::to_string(requests);
}

void draw_nav_rail(App& app, const UiAssets& assets, const ImRect& rail) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(rail.Min, rail.Max, to_imgui(kColumnFill));
  dl->AddLine(ImVec2(rail.Max.x - 0.5f, rail.Min.y), ImVec2(rail.Max.x - 0.5f, rail.Max.y), to_imgui(GLASS_OUTLINE), 1.0f);

  const float t = std::clamp(app.project_view_anim, 0.0f, 1.0f);
  const bool expanded = t <= kRailCollapseAt;
  const float w = rail.GetWidth();
  const float top = rail.Min.y + 24.0f, bottom = rail.Max.y - 24.0f;
  float y = top + 8.0f;
  rail_brand(assets, ImVec2(rail.Min.x, y), w, t);
  // Brand block plus gap: the entries start 24 + 8 + 52 + 28 = 112 points below the rail's top.
  y += 52.0f + 28.0f;
  for (const PageEntry& item : page_table()) {
    // A page without a label is skipped before y moves, so it leaves no hole in the rail.
    if (item.rail_label.empty()) continue;
    if (expanded) {
      nav_item(app, item, ImVec2(rail.Min.x, y));
      y += 40.0f;
    } else {
      nav_rail(app, item, ImVec2(rail.Min.x, y), w);
      y += 44.0f;
    }
    y += 4.0f;
  }
  if (!expanded) return;

  // The bottom block fills the last 80 points when there is room for it,
  // else it follows the entries.
  const float remaining = bottom - y;
  // In a rail 700 high with four entries, y is 112 + 4 x 44 = 288 and bottom is 676; the 388 left
  // push y down by 308 to 596, which is 80 above bottom.
  if (remaining > 80.0f) y += remaining - 80.0f;
  ImGui::SetCursorScreenPos(ImVec2(rail.Min.x, y));
  community_icons_row(assets.icon_discord, assets.icon_vk, assets.icon_telegram);
  // Steps past the icon row by hand, as the version text is painted at y and not at the ImGui
  // cursor.
  y += kIconCellSize + 10.0f + ImGui::GetStyle().ItemSpacing.y;
  const std::string version = "v" + std::string(deployment::kLauncherVersion);
  const Font f = font(Family::Proportional, 11);
  const ImVec2 size = text_size(f, version);
  paint_text(dl, f, ImVec2(rail.Min.x + (w - size.x) / 2.0f, y), kLeftTop, to_imgui(TEXT_MUTED), version);
}

}  // namespace ozo::ui
