/*
 * Builds a server card's texts, status and banner from instance, ping and preview data, and paints
 * the card with its glow, picture and status pill. Callers gather a CardBanner and a CardStatus
 * first and hand them to paint_server_card, which keeps no state between frames. Two panels stand
 * in for the list while it loads or after its fetch failed; the button of the second starts the
 * fetch again through the App.
 */
#include "ui/pages/server_card.h"

#include <algorithm>

#include "app/app.h"
#include "catalog/banner_source.h"
#include "catalog/preview.h"
#include "ui/kit/context.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

// The first character of a character's upper-case form, for the scripts
// project names are written in (Latin, Greek, Cyrillic); others stay.
char32_t upper_first(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c == 0xDF) return U'S';  // ß → "SS"
  // 0xF7 is the division sign, which sits among the letters but has no capital: é (0xE9) gives
  // 0xC9, ÷ stays.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  // The capital of ÿ lies outside the Latin-1 block, so the offset of 32 does not reach it.
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F && c != 0x138 && c != 0x149) {
    // Capitals and small letters alternate in this block, mostly with the capital on the even
    // code. In these two ranges it is on the odd one: ā (0x101) gives 0x100, but ł (0x142) gives
    // 0x141.
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return odd_upper ? (c % 2 == 0 ? c - 1 : c) : (c % 2 == 1 ? c - 1 : c);
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  // ё and its neighbours stand 80 above their capitals, not 32: 0x451 gives 0x401.
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

}  // namespace

// Returns a reference into `i`, so the result must not outlive it; do not pass a temporary and
// keep the reference.
const std::string& card_title(const InstanceInfo& i) { return i.name.empty() ? i.id : i.name; }

std::string card_initial(const InstanceInfo& i) {
  // Decoded first so that a letter of several bytes is taken whole: "ёлка" gives "Ё".
  const std::u32string chars = decode_utf8(card_title(i));
  if (chars.empty()) return "?";
  return encode_utf8(std::u32string(1, upper_first(chars.front())));
}

std::string card_version_line(const InstanceInfo& i) {
  const std::string version = i.mc_version.empty() ? "?" : i.mc_version;
  const std::string loader = i.loader ? i.loader->type : "vanilla";
  return "MC " + version + " · " + loader;
}

CardStatus card_status(const std::unordered_map<std::string, ServerPing>& pings, const std::string& id) {
  auto it = pings.find(id);
  // No entry means that no ping result is stored yet, which is kept apart from a stored result
  // that says unreachable.
  if (it == pings.end()) return {CardStatus::Kind::Pending, "ПРОВЕРКА…"};
  const ServerPing& p = it->second;
  if (!p.reachable) return {CardStatus::Kind::Offline, "ОФФЛАЙН"};
  return {CardStatus::Kind::Online,
          "ОНЛАЙН  " + std::to_string(p.players_online) + " / " + std::to_string(p.players_max)};
}

std::optional<CardBanner> card_banner(const PageContext& ctx, const InstanceInfo& i) {
  // The preview's picture wins over the instance's own banner; while the
  // preview is loading the default record has none.
  const PreviewData preview = get_instance_preview(ctx.app.preview_cache, ctx.app.gui_context, ctx.app.backend_base, i.id);
  const std::optional<PictureSource> source =
      banner_source(ctx.app.backend_base, i, preview.banner_url, preview.updated_at, "banner");
  if (!source) return std::nullopt;
  const RemoteImage picture = page_picture(ctx, source->url, source->key, source->family);
  // Loading and failed pictures end here alike; paint_card_banner then draws the placeholder.
  if (!picture.texture) return std::nullopt;
  // The banner carries the bare texture id and not the handle, so it does not keep the texture
  // alive. Build it anew for each frame instead of storing it.
  CardBanner banner{.texture = picture.texture->id,
                    .size_px = ImVec2(static_cast<float>(picture.texture->width),
                                      static_cast<float>(picture.texture->height)),
                    .edge_colours = {}};
  banner.edge_colours.reserve(picture.edges.size());
  for (const Rgba8& c : picture.edges) banner.edge_colours.push_back(Color32::opaque(c.r, c.g, c.b));
  return banner;
}

// Compares the two aspect ratios and trims the longer side of the texture equally at both ends. An
// area of 300×100 (ratio 3) with a 200×100 texture (ratio 2) gives cut = (1 - 2/3) / 2 ≈ 0.167, so
// the rows from 0.167 to 0.833 are shown at full width. A texture without height takes the area's
// ratio, which leaves nothing to cut.
ImRect cover_uv(ImVec2 area, ImVec2 texture_px) {
  const float ra = area.x / std::max(area.y, 1.0f);
  const float ta = texture_px.y > 0.0f ? texture_px.x / texture_px.y : ra;
  if (ra < ta) {
    const float cut = (1.0f - ra / ta) / 2.0f;
    return ImRect(cut, 0.0f, 1.0f - cut, 1.0f);
  }
  const float cut = (1.0f - ta / ra) / 2.0f;
  return ImRect(0.0f, cut, 1.0f, 1.0f - cut);
}

void paint_card_banner(ImDrawList* dl, const ImRect& area, const std::optional<CardBanner>& banner,
                       const InstanceInfo& i, float disc_radius, float initial_size) {
  const CornerRadii top{14.0f, 14.0f, 0.0f, 0.0f};
  if (banner && banner->texture) {
    add_rounded_rect(dl, {.rect = area,
                          .radii = top,
                          .fill = Color32::opaque(255, 255, 255),
                          .texture = banner->texture,
                          .uv = cover_uv(area.GetSize(), banner->size_px)});
    return;
  }
  add_rounded_rect(dl, {.rect = area, .radii = top, .fill = SURFACE});
  const ImVec2 c = area.GetCenter();
  dl->AddCircleFilled(c, disc_radius, to_imgui(Color32::premultiplied(18, 25, 12, 36)), 48);
  paint_text(dl, font(Family::Proportional, initial_size), c, kCenter, to_imgui(ACCENT), card_initial(i));
}

namespace {

Font prop(float size) { return font(Family::Proportional, size); }
ImVec2 cursor() { return ImGui::GetCursorScreenPos(); }
// Replaces the alpha and ignores the one `c` had; it does not scale it.
Color32 at_alpha(Color32 c, std::uint8_t a) { return Color32::unmultiplied(c.r, c.g, c.b, a); }

// Anchored at its bottom right corner, so a longer text makes the pill grow to the left.
// pill_pad_x is the whole extra width, not the padding of one side: a text 60 wide with pill_pad_x
// 30 and pill_text_x 20 gives a pill 90 wide with 10 left after the text.
void status_pill(ImDrawList* dl, const ServerCardLook& look, const CardStatus& status, float right, float bottom) {
  const Font f = prop(look.pill_text_size);
  const ImVec2 ts = text_size(f, status.text);
  const ImVec2 size(ts.x + look.pill_pad_x, ts.y + look.pill_pad_y);
  const ImRect pill(ImVec2(right - size.x, bottom - size.y), ImVec2(right, bottom));
  const bool pending = status.kind == CardStatus::Kind::Pending;
  const Color32 c = status.kind == CardStatus::Kind::Online    ? ACCENT
                    : status.kind == CardStatus::Kind::Offline ? ERROR
                                                               : look.pending_colour;
  add_rounded_rect(dl, {.rect = pill,
                        .radii = CornerRadii::same(size.y / 2.0f),
                        .fill = Color32::black_alpha(175),
                        .stroke_width = 1.0f,
                        .stroke = at_alpha(c, 120)});
  const ImVec2 dot(pill.Min.x + look.pill_dot_x, pill.GetCenter().y);
  // Painted before the dot, so that the solid dot stays on top of its halo.
  if (look.pill_halo && status.kind == CardStatus::Kind::Online)
    dl->AddCircleFilled(dot, 7.5f, to_imgui(at_alpha(c, 60)), 24);
  dl->AddCircleFilled(dot, 4.0f, to_imgui(pending ? at_alpha(c, look.pending_dot_alpha) : c), 16);
  paint_text(dl, f, ImVec2(pill.Min.x + look.pill_text_x, dot.y), kLeftCenter, to_imgui(TEXT), status.text);
}

void restart_list_fetch(App& app) {
  app.instances_error.reset();
  app.instances_rx = spawn_fetch_instances(app.backend_base);
  app.last_instances_fetch = app.now();
}

}  // namespace

ImRect paint_server_card(ImDrawList* dl, const ServerCardLook& look, const ImRect& block, float h,
                         const InstanceInfo& i, const std::optional<CardBanner>& banner, const CardStatus& status,
                         std::string_view name) {
  // Only the drawing moves up; `block` keeps its place in the layout. With lift 4 and h 0.5 the
  // card is drawn 2 points higher.
  const ImRect r(block.Min.x, block.Min.y - look.lift * h, block.Max.x, block.Max.y - look.lift * h);
  const float x0 = r.Min.x, y0 = r.Min.y, x1 = r.Max.x, y1 = r.Max.y;
  const float yb = y0 + look.banner_height;
  const CornerRadii round = CornerRadii::same(14.0f);

  // The glow lies outside the card, so the clip is widened by its reach. It is still intersected
  // with the current clip, which keeps the glow inside the surrounding scroll area.
  const float reach = look.glow_width + 8.0f;
  dl->PushClipRect(ImVec2(x0 - reach, y0 - reach), ImVec2(x1 + reach, y1 + reach), true);
  // With at least 4 edge colours the ring shows even at rest and grows to full strength:
  // glow_strength 0.4 at h 0.5 gives 0.7. Other cards get a plain glow, and only while hovered.
  if (banner && banner->edge_colours.size() >= 4)
    paint_gradient_glow_border(dl, r, banner->edge_colours, look.glow_width,
                               look.glow_strength + (1.0f - look.glow_strength) * h, 14.0f);
  else if (h > 0.01f)
    paint_soft_glow(dl, r, round, look.glow_width, 0.6f * h);
  dl->PopClipRect();

  if (h > 0.01f) {
    // Clamped before the cast, because converting a float outside the range of uint8 is undefined.
    const auto a = static_cast<std::uint8_t>(std::clamp(look.shadow_alpha * h, 0.0f, 255.0f));
    add_rounded_rect(dl, {.rect = ImRect(x0, y0 + look.shadow_drop, x1, y1 + look.shadow_drop),
                          .radii = round,
                          .fill = Color32::black_alpha(a)});
  }
  // The outline goes at most 40 % of the way to ACCENT, reached at full hover.
  add_rounded_rect(dl, {.rect = r,
                        .radii = round,
                        .fill = mix(CHIP_FILL, CHIP_FILL_HOVER, std::clamp(h, 0.0f, 1.0f)),
                        .stroke_width = 1.0f,
                        .stroke = mix(GLASS_OUTLINE, ACCENT, std::clamp(0.4f * h, 0.0f, 1.0f))});
  paint_card_banner(dl, ImRect(x0, y0, x1, yb), banner, i, look.disc_radius, look.initial_size);
  if (i.official) paint_badge_marker(dl, ImRect(x1 - 10 - 22, y0 + 10, x1 - 10, y0 + 32));
  status_pill(dl, look, status, x1 - 12, yb - 10);
  paint_text(dl, prop(15), ImVec2(x0 + 16, yb + look.name_y), kLeftTop, to_imgui(look.name_colour), name);
  paint_text(dl, prop(11), ImVec2(x0 + 16, yb + look.version_y), kLeftTop, to_imgui(TEXT_MUTED),
             card_version_line(i));
  return r;
}

void list_loading_panel(float width) {
  const ImVec2 p = cursor();
  const ImRect box(p, ImVec2(p.x + width, p.y + 140.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_glass_panel(dl, box, CornerRadii::same(14.0f), std::nullopt,
                    GlassStyle::from_fields(Color32::premultiplied(6, 8, 16, 6), 54, 0, 68, 0));
  const ImVec2 c = box.GetCenter();
  paint_spinner_dots(dl, ImVec2(c.x, c.y - 12.0f), ACCENT, ImGui::GetTime(),
                     {.orbit = 11.0f, .dot_radius = 2.0f, .alpha_first = 30.0f, .alpha_step = 27.5f});
  paint_text(dl, prop(13), ImVec2(c.x, c.y + 22.0f), kCenter, to_imgui(TEXT_SECONDARY), "Загружаем серверы…");
  // Draw list calls do not move the layout cursor, so this reserves the panel's space for what
  // follows.
  ImGui::Dummy(ImVec2(width, 140.0f));
}

void list_error_card(App& app, float width, std::string_view detail_text, std::string_view id,
                     const std::optional<GlassBackdrop>& backdrop) {
  const ImVec2 p = cursor();
  const ImRect box(p, ImVec2(p.x + width, p.y + 156.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_glass_panel(dl, box, CornerRadii::same(14.0f), backdrop,
                    GlassStyle::from_fields(Color32::premultiplied(8, 12, 20, 6), 42, 0, 88, 0));
  const float tx = box.Min.x + 24.0f;
  add_rounded_rect(dl, {.rect = ImRect(box.Min.x + 1, box.Min.y + 1, box.Max.x - 1, box.Min.y + 4),
                        .radii = {14.0f, 14.0f, 0.0f, 0.0f},
                        .fill = ERROR});
  paint_text(dl, prop(15), ImVec2(tx, box.Min.y + 26), kLeftTop, to_imgui(TEXT), "Не удалось загрузить серверы");
  const Font detail = prop(12);
  // The text wraps 24 points before the right edge; the floor of 40 keeps the wrap width positive
  // on a very narrow card.
  paint_text(dl, detail, ImVec2(tx, box.Min.y + 52), kLeftTop, to_imgui(TEXT_SECONDARY),
             layout_card_text(detail, detail_text, std::max(box.Max.x - 24.0f - tx, 40.0f)));
  ImGui::SetCursorScreenPos(ImVec2(tx, box.Max.y - 56.0f));
  const Response retry = themed_button("Повторить" + std::string(id), backdrop, 132.0f, 36.0f);
  if (retry.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The button moved the cursor, so it returns to the card's corner before the space is reserved.
  // The layout then advances by the card's 156 points wherever the button ended.
  ImGui::SetCursorScreenPos(p);
  ImGui::Dummy(ImVec2(width, 156.0f));
  // Left until the end because the restart clears app.instances_error, and detail_text is only a
  // view that may point into it.
  if (retry.clicked) restart_list_fetch(app);
}

}  // namespace ozo::ui
