/*
 * Draws the home page from top to bottom: a header panel, a title, and then the server grid or,
 * without servers, a loading, error or empty panel. draw_home_page sets the margins and turns off
 * item spacing, home_screen picks the content, and home_grid sorts a copy of the App's instances,
 * computes the geometry and paints each card. Positions and hover strength pass through animations
 * keyed by the instance id, so they carry over from frame to frame without state kept here. A
 * clicked card is noted during the loop and handed to the App after it.
 */
#include "ui/pages/home.h"

#include <algorithm>
#include <cmath>

#include "core/utf8_text.h"
#include "ozo/deployment.h"
#include "ui/kit/context.h"
#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/pages/server_card.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

// The nominal durations already hold the theme's stretch.
constexpr float kGlideSeconds = 0.322f / kAnimationStretch;
constexpr float kHoverSeconds = 0.1725f / kAnimationStretch;
constexpr Color32 kWarning = Color32::hex(0xD9B25A);

Font prop(float size) { return font(Family::Proportional, size); }

ImVec2 cursor() { return ImGui::GetCursorScreenPos(); }

// Each channel times a / 255, truncated, with alpha a.
Color32 scaled_to_alpha(Color32 c, int a) {
  // `a` must lie between 0 and 255. With a = 110 a channel of 200 becomes 200 * 110 / 255 = 86.
  auto s = [a](std::uint8_t v) { return static_cast<std::uint8_t>(v * a / 255); };
  return Color32::premultiplied(s(c.r), s(c.g), s(c.b), static_cast<std::uint8_t>(a));
}

Color32 at_alpha(Color32 c, std::uint8_t a) { return Color32::unmultiplied(c.r, c.g, c.b, a); }

void empty_panel(float width) {
  const ImVec2 p = cursor();
  const ImRect box(p, ImVec2(p.x + width, p.y + 120.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  add_rounded_rect(dl, {.rect = box,
                        .radii = CornerRadii::same(14.0f),
                        .fill = CHIP_FILL,
                        .stroke_width = 1.0f,
                        .stroke = GLASS_OUTLINE});
  const ImVec2 c = box.GetCenter();
  paint_text(dl, prop(15), ImVec2(c.x, c.y - 12), kCenter, to_imgui(TEXT_BRIGHT), "Серверов пока нет");
  const std::string hint = "Зайди на сайт " + std::string(deployment::kAdminWebUrl) + "/admin → создай свой.";
  paint_text(dl, prop(11), ImVec2(c.x, c.y + 14), kCenter, to_imgui(TEXT_MUTED), hint);
  // Painting does not move the cursor; this takes the panel's space in the layout.
  ImGui::Dummy(ImVec2(width, 120.0f));
}

void state_badge(ImDrawList* dl, const InstanceInfo& i, float h, ImVec2 anchor) {
  const Font f = prop(11);
  const Anchor right_bottom{Align::Max, Align::Max};
  // Hovering swaps the state for the open hint. The hint starts just above h = 0.05 with an alpha
  // of about 11, has 110 at h = 0.5 and ends at 220, so it fades in while the state text
  // disappears at once.
  if (h > 0.05f) {
    const int a = static_cast<int>(std::clamp(220.0f * h, 0.0f, 255.0f));
    paint_text(dl, f, anchor, right_bottom, to_imgui(scaled_to_alpha(ACCENT, a)), "ОТКРЫТЬ →");
    return;
  }
  // An absent state becomes an empty string and, like any value other than the two below, draws no
  // badge.
  const std::string state = i.play_state.value_or("");
  std::string_view text;
  Color32 c;
  if (state == "closed") {
    text = "Тех. работы";
    c = ERROR;
  } else if (state == "premiere") {
    text = "Премьера";
    c = kWarning;
  } else {
    return;
  }
  // The text is aligned by its right edge, so its left edge depends on its width. The returned
  // corner gives the dot its place, 12 points before the first letter.
  const ImVec2 top_left = paint_text(dl, f, anchor, right_bottom, to_imgui(c), text);
  const ImVec2 dot(top_left.x - 12.0f, top_left.y + text_size(f, text).y / 2.0f);
  // The faint wide disc comes first, so that the solid dot lies on top of it.
  dl->AddCircleFilled(dot, 8.8f, to_imgui(at_alpha(c, 40)), 24);
  dl->AddCircleFilled(dot, 4.0f, to_imgui(c), 16);
}

constexpr ServerCardLook kHomeCardLook{.lift = 5.0f,
                                       .banner_height = 140.0f,
                                       .glow_width = 18.0f,
                                       .glow_strength = 0.7f,
                                       .shadow_drop = 8.0f,
                                       .shadow_alpha = 90.0f,
                                       .disc_radius = 40.0f,
                                       .initial_size = 42.0f,
                                       .pill_text_size = 11.5f,
                                       .pill_pad_x = 36.0f,
                                       .pill_pad_y = 10.0f,
                                       .pill_dot_x = 14.0f,
                                       .pill_text_x = 26.0f,
                                       .pill_halo = true,
                                       .pending_colour = Color32::opaque(161, 161, 161),
                                       .pending_dot_alpha = 200,
                                       .name_y = 14.0f,
                                       .version_y = 36.0f,
                                       .name_colour = TEXT_BRIGHT};

void paint_home_card(ImDrawList* dl, const PageContext& ctx, const InstanceInfo& i, ImRect card, float h) {
  const ImRect r = paint_server_card(dl, kHomeCardLook, card, h, i, card_banner(ctx, i), card_status(ctx.app.pings, i.id),
                                     shorten_chars(card_title(i), 26, 25));
  // Anchored to the rectangle that paint_server_card returns, not to `card`, and painted last so
  // that it lies over the card.
  state_badge(dl, i, h, ImVec2(r.Max.x - 16, r.Max.y - 14));
}

void home_grid(const PageContext& ctx, float width) {
  App& app = ctx.app;
  const std::vector<InstanceInfo> cards = sorted_home_cards(app.instances);
  const HomeGridGeometry g = home_grid_geometry(width, cards.size());
  const ImVec2 origin = cursor();
  // Reserves the whole grid at once. The cards are then placed by offsets from `origin`, and the
  // layout stays the same while they glide.
  ImGui::Dummy(ImVec2(width, g.height));

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  std::optional<std::string> clicked;
  for (std::size_t n = 0; n < cards.size(); ++n) {
    const InstanceInfo& i = cards[n];
    // With two columns, card 5 goes to column 1 of row 2. Sorting or a new width can change this
    // target; since the animations are keyed by instance id and not by `n`, a card glides from its
    // own old place to the new one.
    const int column = static_cast<int>(n % static_cast<std::size_t>(g.columns));
    const int row = static_cast<int>(n / static_cast<std::size_t>(g.columns));
    // Offsets inside the grid glide; the grid's own place (scrolling) does not.
    const float ox = animate(animation_id("grid_x", i.id), column * (g.card_width + kHomeCardGap), kGlideSeconds);
    const float oy = animate(animation_id("grid_y", i.id), row * kHomeRowPitch, kGlideSeconds);
    const float w = animate(animation_id("grid_w", i.id), g.card_width, kGlideSeconds);
    const ImRect card(origin.x + ox, origin.y + oy, origin.x + ox + w, origin.y + oy + kHomeCardHeight);

    ImRect sense = card;
    // Only the part inside the clip rectangle can be clicked. A card scrolled fully out is left
    // with no size and gets no item, but is still animated and painted.
    sense.ClipWithFull(window->ClipRect);
    bool hovered = false;
    if (sense.GetWidth() > 0 && sense.GetHeight() > 0) {
      const ImGuiID id = outside_id("grid_click", i.id);
      if (ImGui::ItemAdd(sense, id)) {
        bool held = false;
        if (ImGui::ButtonBehavior(sense, id, &hovered, &held) || keyboard_button(id, sense, 14.0f)) clicked = i.id;
      }
    }
    // Runs for clipped cards too, with target 0, so a card scrolled away under the pointer loses
    // its highlight.
    const float h = animate(animation_id("card_v2", i.id), hovered ? 1.0f : 0.0f, kHoverSeconds);
    paint_home_card(dl, ctx, i, card, h);
  }
  // Done after the loop, so the selection changes only once all cards of this frame are painted.
  if (clicked) {
    app.select_instance(*clicked);
    app.open_project = *clicked;
  }
}

}  // namespace

// Cards equal in all three keys compare false both ways, as std::stable_sort requires, and so keep
// the App's order.
bool cmp_home_cards(const InstanceInfo& a, const InstanceInfo& b) {
  if (a.official != b.official) return a.official;
  if (a.order != b.order) return a.order < b.order;
  return lower_unicode(card_title(a)) < lower_unicode(card_title(b));
}

std::vector<InstanceInfo> sorted_home_cards(const std::vector<InstanceInfo>& list) {
  std::vector<InstanceInfo> out = list;
  std::stable_sort(out.begin(), out.end(), cmp_home_cards);
  return out;
}

HomeGridGeometry home_grid_geometry(float width, std::size_t count) {
  HomeGridGeometry g;
  g.columns = width < 540.0f ? 1 : 2;
  g.card_width = (width - kHomeCardGap * static_cast<float>(g.columns - 1)) / static_cast<float>(g.columns);
  // Rounds up, so a part-filled row counts: 5 cards in 2 columns give (5 + 2 - 1) / 2 = 3 rows.
  const std::size_t rows = (count + static_cast<std::size_t>(g.columns) - 1) / static_cast<std::size_t>(g.columns);
  // The last row needs no gap below it, so one is taken off. With no cards that would be negative,
  // and the height of one card is used instead.
  g.height = std::max(static_cast<float>(rows) * kHomeRowPitch - kHomeCardGap, kHomeCardHeight);
  return g;
}

// Walks the text line by line and returns the first line that is not blank, trimmed: "\n  timeout
// \r\nmore" gives "timeout". Empty or entirely blank text gives the general message at the end.
std::string first_error_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = trim_unicode(line);
    if (!trimmed.empty()) return std::string(trimmed);
    // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be cut off, and a
    // blank last line would loop forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return "Сетевая ошибка";
}

void home_screen(const PageContext& ctx, float width) {
  App& app = ctx.app;
  ImGui::Dummy(ImVec2(width, 26.0f));
  // The order of the tests decides what is shown. Existing servers stay visible during a reload or
  // after an error, and a pending load hides an older error.
  if (!app.instances.empty()) {
    home_grid(ctx, width);
    ImGui::Dummy(ImVec2(width, 26.0f));
  } else if (app.instances_rx) {
    list_loading_panel(width);
  } else if (app.instances_error) {
    list_error_card(app, width, first_error_line(app.instances_error.value_or("")), "##home-retry", ctx.glass);
  } else {
    empty_panel(width);
  }
}

void draw_home_page(const PageContext& ctx, const ImRect& region) {
  (void)region;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float full = ImGui::GetContentRegionAvail().x;
  const float left = cursor().x;
  // The margins are 28 points on each side; the floor of 1 keeps the grid's width positive in a
  // very narrow window.
  const float inner = std::max(full - 56.0f, 1.0f);
  // The page's spaces are exact: no automatic gap between items.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::Dummy(ImVec2(full, 24.0f));

  // Header.
  {
    const ImVec2 p(left + 28.0f, cursor().y);
    const ImRect box(p, ImVec2(p.x + inner, p.y + 200.0f));
    add_rounded_rect(dl, {.rect = box,
                          .radii = CornerRadii::same(18.0f),
                          .fill = CHIP_FILL,
                          .stroke_width = 1.0f,
                          .stroke = GLASS_OUTLINE});
    const float tx = box.Min.x + 36.0f;
    const float w = std::max(box.Max.x - 36.0f - tx, 40.0f);
    paint_text(dl, prop(54), ImVec2(tx, box.Min.y + 38), kLeftTop, to_imgui(TEXT_BRIGHT), "OZO");
    paint_text(dl, prop(16), ImVec2(tx, box.Min.y + 92), kLeftTop, to_imgui(ACCENT), "PROJECT");
    const Font tagline = prop(15);
    paint_text(dl, tagline, ImVec2(tx, box.Min.y + 128), kLeftTop, to_imgui(TEXT_MUTED),
               layout_card_text(tagline, "Открытая платформа Minecraft-серверов", w));
    const Font count = prop(12);
    paint_text(dl, count, ImVec2(tx, box.Min.y + 152), kLeftTop, to_imgui(TEXT_MUTED),
               layout_card_text(count, std::to_string(ctx.app.instances.size()) + " серверов · единый auth · анти-чит", w));
    ImGui::Dummy(ImVec2(full, 200.0f));
  }
  ImGui::Dummy(ImVec2(full, 28.0f));

  // Title and grid.
  {
    const ImVec2 p(left + 28.0f, cursor().y);
    paint_text(dl, prop(18), ImVec2(p.x, p.y + 14.0f), kLeftCenter, to_imgui(TEXT_BRIGHT), "Серверы платформы");
    ImGui::Dummy(ImVec2(full, 28.0f));
    ImGui::Dummy(ImVec2(full, 14.0f));
    ImGui::SetCursorScreenPos(ImVec2(left + 28.0f, cursor().y));
    // Inside the group each new line starts at the indented x. Without it, the second item of
    // home_screen would fall back to the window's left edge.
    ImGui::BeginGroup();
    home_screen(ctx, inner);
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(ImVec2(left, cursor().y));
  }
  ImGui::Dummy(ImVec2(full, 40.0f));
  ImGui::PopStyleVar();
}

}  // namespace ozo::ui
