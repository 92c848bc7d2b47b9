/*
 * Draws one frame of the account page and handles its input, in immediate mode: profile_screen
 * paints the titles, tab bar and separator, then the selected tab's body inside a child window,
 * then the toast. The page's state lives in app.profile, where a click on a tab stores the new tab
 * and the switch time, and the body's fade is computed from that time in the same frame. The
 * overview tab turns an account snapshot into plain InfoCard values first and lays them out in
 * pairs afterwards, so the texts can be checked without drawing. The order within a frame matters:
 * the tab bar runs before the body, and the toast comes last so that a message raised by a tab
 * shows at once.
 */
#include "ui/pages/profile_page.h"

#include "account/skin_url.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include "account/profile_texts.h"
#include "core/time_texts.h"
#include "ui/kit/context.h"
#include "ui/kit/focus.h"
#include "ui/kit/painters.h"
#include "ui/pages/profile_tabs.h"
#include "ui/pages/profile_widgets.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

// 0.115 s and 0.207 s as written, before the theme's stretch.
constexpr float kTabHoverSeconds = 0.1f;
constexpr float kTabActiveSeconds = 0.18f;
// Measured directly against ImGui::GetTime() in profile_screen rather than passed to animate(),
// hence a double and not a float like the two above.
constexpr double kBodyFadeSeconds = 0.18;
constexpr Color32 kTabActiveFill = Color32::premultiplied(32, 45, 23, 64);

// Stands in for the whole page when there is no session. The text is centred horizontally, with
// its top at 40 % of the region's height: 240 points down in a region 600 high.
void signed_out_notice(const ImRect& region) {
  const Font f = font(Family::Proportional, 14);
  const std::string_view text = "Войдите в аккаунт, чтобы открыть профиль";
  const ImVec2 pos(region.GetCenter().x, region.Min.y + 0.4f * region.GetHeight());
  paint_text(ImGui::GetWindowDrawList(), f, pos, Anchor{Align::Center, Align::Min}, to_imgui(TEXT_MUTED), text);
}

// Paints and handles the tabs in a single pass. `selected` is read before the click is processed,
// so a clicked tab gets its new label colour on the next frame, while the body already changes in
// this one.
void tab_bar(App& app, ImVec2 origin, float width, double now) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < kProfileTabs.size(); ++i) {
    const ProfileTabInfo& tab = kProfileTabs[i];
    const ImRect rect = profile_tab_rect(origin, i, width);
    const std::string id_text = "profile_tab" + std::string(tab.key);
    const ImGuiID id = window->GetID(id_text.c_str());
    // Registers the rectangle without advancing the layout cursor; tabs are placed by
    // profile_tab_rect alone.
    ImGui::ItemAdd(rect, id);
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft) ||
                         keyboard_button(id, rect, 14.0f);
    const bool selected = app.profile.tab == tab.tab;
    // The selected tab's hover target is zero, so a tab clicked under the pointer loses its hover
    // tint while the active tint grows.
    const float h = animate(animation_id("profile_tab_hover", tab.key), hovered && !selected ? 1.0f : 0.0f,
                            kTabHoverSeconds);
    const float a = animate(animation_id("profile_tab_active", tab.key), selected ? 1.0f : 0.0f, kTabActiveSeconds);
    const float th = std::clamp(h, 0.0f, 1.0f), ta = std::clamp(a, 0.0f, 1.0f);
    // Hover is mixed in first and the active fill over it. Both weights move independently, so the
    // tab being left fades out while the new one fades in.
    const Color32 fill = mix(mix(TRANSPARENT, CHIP_FILL_HOVER, th), kTabActiveFill, ta);
    add_rounded_rect(dl, RoundedRect{.rect = rect, .radii = CornerRadii::same(14.0f), .fill = fill});
    Color32 label = ACCENT;
    if (!selected) {
      // The unselected label moves at most 60 % of the way to white: at h = 1, (107, 113, 117)
      // becomes (195, 198, 199).
      const float t = std::clamp(0.6f * h, 0.0f, 1.0f);
      auto ch = [t](int c) { return static_cast<std::uint8_t>(std::clamp((1.0f - t) * c + t * 255.0f, 0.0f, 255.0f)); };
      label = Color32::opaque(ch(107), ch(113), ch(117));
    }
    paint_text(dl, font(Family::Proportional, 12), rect.GetCenter(), kCenter, to_imgui(label), tab.label);
    // A click on the tab already open must not touch tab_switched_at, or the body would fade in
    // again.
    if (clicked && !selected) {
      app.profile.tab = tab.tab;
      app.profile.tab_switched_at = now;
    }
  }
}

// Paints the current message in the bottom right corner of `r` and also ends its life: the toast
// is cleared here once its age passes kToastSeconds.
void paint_toast(App& app, const ImRect& r, double now) {
  if (!app.profile.toast) return;
  const float age = static_cast<float>(now - app.profile.toast_shown_at);
  if (age > kToastSeconds) {
    app.profile.toast.reset();
    return;
  }
  // Opacity rises over the first 0.2 s, stays at 1 until 3 s and falls to 0 at 3.5 s. Ages of 0.1
  // and 3.25 both give 0.5. The max() calls keep it from going negative, which would break the
  // cast to an unsigned byte.
  const float g = age < 0.2f ? std::max(0.0f, age) / 0.2f : age > 3.0f ? std::max(0.0f, (3.5f - age) * 2.0f) : 1.0f;
  const std::string& text = *app.profile.toast;
  // Width is estimated from code points, not bytes, because Cyrillic letters take two bytes in
  // UTF-8. Ten characters give 111, raised to 160; forty give 336; sixty give 486, cut to 420.
  const float w = std::clamp(7.5f * static_cast<float>(count_code_points(text)) + 36.0f, 160.0f, 420.0f);
  const ImRect rect(ImVec2(r.Max.x - 24.0f - w, r.Max.y - 24.0f - 42.0f), ImVec2(r.Max.x - 24.0f, r.Max.y - 24.0f));
  const bool error = app.profile.toast_is_error;
  auto alpha = [g](float scale) { return static_cast<std::uint8_t>(std::min(255.0f, scale * g)); };
  // The fill's colour bytes stay as they are; only its alpha fades.
  const Color32 fill = error ? Color32{64, 20, 16, alpha(220)} : Color32{20, 34, 16, alpha(220)};
  const Color32 base = error ? ERROR : ACCENT;
  const Color32 outline{base.r, base.g, base.b, alpha(255)};
  // The foreground list lies above the windows and outside the body's own list, so the toast is
  // neither clipped by the child window nor dimmed by the body's fade.
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  add_rounded_rect(dl, RoundedRect{.rect = rect, .radii = CornerRadii::same(10.0f), .fill = fill, .stroke_width = 1.0f,
                                   .stroke = outline});
  paint_text(dl, font(Family::Proportional, 12), rect.GetCenter(), kCenter,
             IM_COL32(238, 240, 239, alpha(255)), text);
  // Asks for further frames while the toast is up, so that it fades and expires even when there is
  // no input.
  request_repaint_after(0.06);
}

}  // namespace

ImRect profile_tab_rect(ImVec2 origin, std::size_t index, float region_width) {
  constexpr float kGap = 6.0f;
  float widths = 0.0f;
  for (const ProfileTabInfo& tab : kProfileTabs) widths += tab.width;
  const float gaps = kGap * static_cast<float>(kProfileTabs.size() - 1);
  // Space left for the tabs after 28 points of margin on both sides and the fixed gaps. With six
  // tabs, a region 800 wide leaves 800 - 56 - 30 = 714.
  const float room = region_width - 2.0f * 28.0f - gaps;
  // Tabs shrink but never stretch, and the gaps keep their size. If the widths sum to 700 and the
  // room is 630, the scale is 0.9 and a tab of 100 becomes 90. A region narrower than its margins
  // and gaps gives zero-width tabs, not negative ones.
  const float scale = room < widths ? std::max(room, 0.0f) / widths : 1.0f;
  float x = origin.x + 28.0f;
  // Both this loop and the width lookup are bounded by the table, so an index past the end reads
  // no memory outside it.
  for (std::size_t i = 0; i < index && i < kProfileTabs.size(); ++i) x += kProfileTabs[i].width * scale + kGap;
  const float w = kProfileTabs[std::min(index, kProfileTabs.size() - 1)].width * scale;
  return ImRect(ImVec2(x, origin.y + 78.0f), ImVec2(x + w, origin.y + 106.0f));
}

void profile_screen(App& app, const ProfileView& view, const ImRect& region) {
  // Everything below, profile_header included, dereferences app.session without another check, so
  // this return has to stay first.
  if (!app.session) {
    signed_out_notice(region);
    return;
  }
  const double now = ImGui::GetTime();
  // Both calls run ahead of the painting, so whatever they change in the app is what this frame's
  // tabs show.
  app.apply_profile_outcomes(now);
  app.spawn_profile_fetches();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x0 = region.Min.x, y0 = region.Min.y, x1 = region.Max.x, y1 = region.Max.y;
  const float width = x1 - x0;
  paint_text(dl, font(Family::Proportional, 22), ImVec2(x0 + 28.0f, y0 + 26.0f), kLeftTop, to_imgui(TEXT),
             "Личный кабинет");
  paint_text(dl, font(Family::Proportional, 12), ImVec2(x0 + 28.0f, y0 + 54.0f), kLeftTop, to_imgui(TEXT_MUTED),
             "Управление аккаунтом, статистикой и оплатами");
  tab_bar(app, region.Min, width, now);
  dl->AddLine(ImVec2(x0 + 28.0f, y0 + 109.0f), ImVec2(x1 - 28.0f, y0 + 109.0f), to_imgui(GLASS_OUTLINE), 1.0f);

  // Progress of the switch from 0 to 1, clamped at both ends. Since tab_bar has just run, a click
  // made in this frame gives t = 0 here.
  const float t = static_cast<float>(std::min(1.0, std::max(0.0, now - app.profile.tab_switched_at) / kBodyFadeSeconds));
  if (t < 1.0f) request_repaint_after(0.016);
  // The enum value is used as an index, so the order of ProfileTab must match the order of
  // kProfileTabs.
  const ProfileTabInfo& tab = kProfileTabs[static_cast<std::size_t>(app.profile.tab)];
  // The body slides left into place as it fades: 6 points off at t = 0, 3 points at 0.09 s, none
  // at the end.
  const ImVec2 body_min(x0 + 6.0f * (1.0f - t), y0 + 110.0f);
  ImGui::SetCursorScreenPos(body_min);
  // A separate id for each tab gives each its own child window, so ImGui keeps their scroll
  // positions apart.
  const std::string body_id = "profile_body_" + std::string(tab.key);
  // Zero vertical spacing leaves the gaps between rows to explicit vspace calls. The two style
  // variables and the colour pushed here must be matched by the pops after EndChild.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  // The height is kept at 1 or more because ImGui reads a zero or negative child size as relative
  // to the space that remains.
  if (ImGui::BeginChild(body_id.c_str(), ImVec2(width, std::max(1.0f, y1 - body_min.y)), false,
                        ImGuiWindowFlags_NoBackground)) {
    // The child has a draw list separate from `dl`. It is taken here because the fade below must
    // touch the body only, not the title and tabs.
    ImDrawList* body_dl = ImGui::GetWindowDrawList();
    switch (app.profile.tab) {
      case ProfileTab::Overview: profile_overview(app, view); break;
      case ProfileTab::Stats: stats_tab(app); break;
      case ProfileTab::Wallet: wallet_tab(app); break;
      case ProfileTab::Security: security_tab(app); break;
      case ProfileTab::Skins: skin_tab(app, view); break;
      case ProfileTab::Achievements: achievements_list(); break;
    }
    // The body fades in from 5 %: every vertex of its own draw list.
    const float opacity = std::max(0.05f, t);
    // Runs after the tab has drawn, since only then do its vertices exist. Only the alpha byte is
    // scaled: 200 at half opacity becomes 100. Windows nested inside the body have their own lists
    // and are not reached.
    if (opacity < 1.0f) {
      for (ImDrawVert& v : body_dl->VtxBuffer) {
        const auto a = static_cast<ImU32>(static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF) * opacity);
        v.col = (v.col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
      }
    }
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stays outside the if.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  paint_toast(app, region, now);
}

// Account timestamps are Unix seconds, so they are compared with the wall clock from app.env.
// ImGui::GetTime() counts from the start of the program and serves only for animation and toasts.
std::int64_t unix_now(const App& app) {
  return std::chrono::duration_cast<std::chrono::seconds>(app.env.clock->wall_now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Overview

std::vector<InfoCard> overview_cards(const AccountMe& me, std::int64_t now) {
  // An empty string counts as missing, the same as no value at all.
  auto present = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  std::vector<InfoCard> cards;
  {
    InfoCard c{.label = "Дата регистрации", .value = "—"};
    // Zero or a negative time means the date is unknown; the card then keeps its dash and has no
    // hint.
    if (me.created_at > 0) {
      c.value = format_unix_datetime(me.created_at);
      c.hint = relative_time(me.created_at, now);
    }
    cards.push_back(std::move(c));
  }
  {
    // Without a recorded login the card says "now" and has no hint. With one, the relative time is
    // the value and the exact date the hint, the reverse of the registration card.
    InfoCard c{.label = "Последний вход", .value = "Сейчас"};
    if (me.last_login_at && *me.last_login_at > 0) {
      c.value = relative_time(*me.last_login_at, now);
      c.hint = format_unix_datetime(*me.last_login_at);
    }
    cards.push_back(std::move(c));
  }
  {
    InfoCard c{.label = "Электронная почта", .value = present(me.email) ? *me.email : "не привязан"};
    c.hint = me.email_verified    ? "Подтверждена"
             : present(me.email) ? "Не подтверждена"
                                 : "Добавь в разделе «Безопасность»";
    if (present(me.email)) c.copy_value = *me.email;
    cards.push_back(std::move(c));
  }
  {
    InfoCard c{.label = "Отпечаток устройства", .value = present(me.hwid_hash) ? *me.hwid_hash : "—"};
    c.hint = present(me.last_platform) ? "Платформа: " + *me.last_platform : "Отображается короткий fingerprint";
    if (present(me.hwid_hash)) c.copy_value = *me.hwid_hash;
    cards.push_back(std::move(c));
  }
  cards.push_back(InfoCard{.label = "Сессии Minecraft",
                           .value = std::to_string(me.mc_sessions_week) + " за неделю",
                           .hint = std::to_string(me.mc_sessions_month) + " за месяц"});
  {
    InfoCard c{.label = "Любимый сервер", .value = "—"};
    // The name is preferred and the id is the substitute. The hint needs the id and a positive
    // count, so a server known by name alone has no hint and a zero is not printed.
    if (me.favorite_instance_name) c.value = *me.favorite_instance_name;
    else if (me.favorite_instance_id) c.value = *me.favorite_instance_id;
    if (me.favorite_instance_id && me.mc_sessions_month > 0)
      c.hint = russian_count(me.mc_sessions_month, "сессия", "сессии", "сессий") + " за месяц";
    cards.push_back(std::move(c));
  }
  return cards;
}

namespace {

// Paints the face and the hat of a skin picture into `square`.
void paint_face(ImDrawList* dl, const ImRect& square, const Texture& skin) {
  // Texture coordinates are fractions of the picture's real size, so both skin layouts work: the
  // face spans 0.125 to 0.25 vertically at 64×64 and 0.25 to 0.5 at 64×32. The max() guards
  // against dividing by zero.
  const float w = static_cast<float>(std::max(1, skin.width)), h = static_cast<float>(std::max(1, skin.height));
  add_rounded_rect(dl, RoundedRect{.rect = square, .radii = CornerRadii::same(10.0f), .fill = Color32::hex(0xFFFFFF),
                                   .texture = skin.id, .uv = ImRect(8 / w, 8 / h, 16 / w, 16 / h)});
  // The hat goes second and on the same square, so its transparent texels let the face show
  // through.
  add_rounded_rect(dl, RoundedRect{.rect = square, .radii = CornerRadii::same(10.0f), .fill = Color32::hex(0xFFFFFF),
                                   .texture = skin.id, .uv = ImRect(40 / w, 8 / h, 48 / w, 16 / h)});
}

void profile_header(App& app, const ProfileView& view, float width) {
  // A copy of the account data, so the painting below needs no lock. The separate flag read next
  // tells an answer that has arrived from fields still at their defaults; the lock covers that
  // read only.
  const AccountMe me = app.snapshot_profile_state();
  bool loaded = false;
  {
    std::lock_guard lock(app.profile.account_state->mu);
    loaded = app.profile.account_state->state.data.has_value();
  }
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // Reserves the header's whole height at once. The rest is painted at absolute positions, so the
  // early returns further down do not disturb the layout.
  ImGui::Dummy(ImVec2(width, 140.0f));
  const float x0 = p0.x, y0 = p0.y, x1 = p0.x + width, y1 = y0 + 140.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_glass_panel(dl, ImRect(x0, y0, x1, y1), CornerRadii::same(14.0f), view.glass, GLASS_CARD);

  const ImVec2 centre(x0 + 78.0f, (y0 + y1) * 0.5f);
  add_rounded_rect(dl, RoundedRect{.rect = ImRect(centre.x - 51, centre.y - 51, centre.x + 51, centre.y + 51),
                                   .radii = CornerRadii::same(12.0f), .fill = CHIP_FILL_HOVER, .stroke_width = 1.0f,
                                   .stroke = GLASS_OUTLINE});
  const ImRect square(centre.x - 48, centre.y - 48, centre.x + 48, centre.y + 48);
  // Without network pictures, or when the skin's failed, the default face
  // stands in.
  RemoteImage pic{.status = RemoteImageStatus::Failed};
  // `pic` keeps its Failed status unless there is both an address and a loader, which sends those
  // cases straight to the default face. The address is part of the texture key, so a changed
  // address asks for a different texture.
  if (auto url = skin_picture_url(app.session, app.backend_base, app.skin_revision); url && view.remote_texture)
    pic = view.remote_texture(*url, "profile_avatar_" + *url, "profile_avatar");
  // A ready texture wins, then any status but Failed shows the loading dots, then the bundled face
  // is tried, and a plate with a dash is left for when there are no assets.
  if (pic.texture) {
    paint_face(dl, square, *pic.texture);
  } else if (pic.status != RemoteImageStatus::Failed) {
    loading_dots(centre, 14.0f);
  } else if (view.assets && view.assets->default_steve) {
    paint_face(dl, square, *view.assets->default_steve);
  } else {
    add_rounded_rect(dl, RoundedRect{.rect = square, .radii = CornerRadii::same(10.0f), .fill = Color32::hex(0x2A3A24)});
    paint_text(dl, font(Family::Proportional, 28), centre, kCenter, to_imgui(TEXT_MUTED), "—");
  }

  // The session's names fill in while the account's own is empty, so the header has a name to show
  // before the account data arrives.
  std::string name = me.minecraft_username;
  if (name.empty()) name = !app.session->display_username.empty() ? app.session->display_username
                                                                  : app.session->minecraft_username;
  paint_text(dl, font(Family::Proportional, 28), ImVec2(x0 + 148, y0 + 28), kLeftTop, to_imgui(TEXT), name);

  // Until the data has loaded, the role and rights are still defaults, and showing them would
  // briefly label an administrator as a player. A plain bar holds the place instead.
  if (loaded) {
    // The flags outrank the role text, super before admin. An empty role and "user" both read as a
    // player; any other role is shown as it came.
    std::string role = me.is_super ? "Администратор" : me.is_admin ? "Модератор"
                       : (me.role.empty() || me.role == "user") ? "Игрок"
                                                                 : me.role;
    const Color32 colour = me.is_super || me.is_admin ? ACCENT : TEXT_MUTED;
    const Font f = font(Family::Proportional, 13);
    paint_text(dl, f, ImVec2(x0 + 148, y0 + 64), kLeftTop, to_imgui(colour), role);
    if (me.is_super || me.is_admin || me.email_verified) {
      // The badge follows the measured role text: a role 60 points wide puts it at x0 + 148 + 60 +
      // 14 = x0 + 222.
      const float bx = x0 + 148 + text_size(f, role).x + 14;
      const ImRect badge(bx, y0 + 66, bx + 87.5f, y0 + 84);
      add_rounded_rect(dl, RoundedRect{.rect = badge, .radii = CornerRadii::same(9.0f),
                                       .fill = Color32::premultiplied(25, 35, 18, 50), .stroke_width = 1.0f,
                                       .stroke = ACCENT});
      paint_text(dl, font(Family::Proportional, 10), badge.GetCenter(), kCenter, to_imgui(ACCENT), "Подтверждён");
    }
  } else {
    add_rounded_rect(dl, RoundedRect{.rect = ImRect(x0 + 148, y0 + 66, x0 + 268, y0 + 78),
                                     .radii = CornerRadii::same(6.0f), .fill = CHIP_FILL_HOVER});
  }

  const std::string uuid = !me.uuid_mc.empty() ? me.uuid_mc : app.session->uuid;
  if (uuid.empty()) return;
  paint_text(dl, font(Family::Monospace, 11), ImVec2(x0 + 148, y1 - 36), kLeftTop, to_imgui(TEXT_MUTED),
             "UUID: " + uuid);
  ImRect strip(x0 + 148, y1 - 36, x1 - 12, y1 - 14);
  // Cuts the clickable strip to the visible part of the window, so that a UUID scrolled out of
  // view cannot be clicked. Clipping can leave an empty or inverted rectangle, which the size test
  // below rejects.
  strip.ClipWith(ImGui::GetCurrentWindow()->ClipRect);
  const ImGuiID id = ImGui::GetID("profile_uuid_copy");
  if (strip.GetWidth() <= 0 || strip.GetHeight() <= 0 || !ImGui::ItemAdd(strip, id)) return;
  bool hovered = false, held = false;
  if (ImGui::ButtonBehavior(strip, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft) ||
      keyboard_button(id, strip, 4.0f)) {
    copy_to_clipboard(uuid);
    app.show_toast("UUID скопирован", false, ImGui::GetTime());
  }
  // Under the line, so that the UUID stays readable.
  if (hovered) glass_tooltip("Клик — скопировать", ImVec2(ImGui::GetMousePos().x, strip.Max.y + 6.0f));
}

// Lays out up to two cards starting at `first`; an odd count leaves a single card in the last row.
// Labels must be unique, since they form both the click id and the key of the hover animation.
void info_card_row(std::span<const InfoCard> cards, std::size_t first, float card_width, float card_height) {
  hspace(28.0f);
  for (std::size_t i = 0; i < 2 && first + i < cards.size(); ++i) {
    const InfoCard& card = cards[first + i];
    if (i > 0) hspace(14.0f);
    Response r = allocate_clickable("info_card" + card.label, ImVec2(card_width, card_height));
    ImGui::SameLine(0.0f, 0.0f);
    // Only cards with something to copy light up, so the highlight tells the user that a click
    // will act.
    const float t = std::clamp(
        animate(animation_id("info_card_hover", card.label), r.hovered && card.copy_value ? 1.0f : 0.0f, 0.1f), 0.0f,
        1.0f);
    // Skips the painting only. The space is already allocated and SameLine called, so the next
    // card still lands in its column.
    if (r.rect.GetWidth() <= 0) continue;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float x = r.rect.Min.x, y = r.rect.Min.y;
    add_rounded_rect(dl, RoundedRect{.rect = r.rect, .radii = CornerRadii::same(12.0f),
                                     .fill = mix(CHIP_FILL, CHIP_FILL_HOVER, t), .stroke_width = 1.0f,
                                     .stroke = GLASS_OUTLINE});
    paint_text(dl, font(Family::Proportional, 10), ImVec2(x + 18, y + 28), kLeftTop, to_imgui(TEXT_MUTED), card.label);
    // Values over 30 code points, such as a long hash, switch to a small monospace font and are
    // shortened for display. A click still copies the full copy_value.
    const bool long_value = count_code_points(card.value) > 30;
    paint_text(dl, long_value ? font(Family::Monospace, 12) : font(Family::Proportional, 16), ImVec2(x + 18, y + 52),
               kLeftTop, to_imgui(TEXT), ellipsize_end(card.value, 40));
    if (card.hint)
      paint_text(dl, font(Family::Proportional, 11), ImVec2(x + 18, y + card_height - 26), kLeftTop,
                 to_imgui(TEXT_MUTED), *card.hint);
    if (r.clicked && card.copy_value) copy_to_clipboard(*card.copy_value);
  }
  // Ends the line that SameLine kept open after the last card, so the next row starts at the left
  // edge again.
  ImGui::NewLine();
}

}  // namespace

void profile_overview(App& app, const ProfileView& view) {
  vspace(20.0f);
  // A band of the width less 28 on each side, 160 high, the 140-high header
  // centred in it.
  const float left = ImGui::GetCursorScreenPos().x;
  const ImVec2 band(left + 28.0f, ImGui::GetCursorScreenPos().y);
  const float width = ImGui::GetContentRegionAvail().x - 56.0f;
  ImGui::SetCursorScreenPos(ImVec2(band.x, band.y + 10.0f));
  profile_header(app, view, width);
  // Places the cursor absolutely, so the cards begin at the same height whatever profile_header
  // did with it.
  ImGui::SetCursorScreenPos(ImVec2(left, band.y + 160.0f));
  vspace(28.0f);
  const auto cards = overview_cards(app.snapshot_profile_state(), unix_now(app));
  // Takes off the two side margins of 28 and the gap of 14: 900 points of space give cards (900 -
  // 70) / 2 = 415 wide. The margins and gap must match the hspace calls in info_card_row.
  const float card_width = (ImGui::GetContentRegionAvail().x - 56.0f - 14.0f) / 2.0f;
  for (std::size_t first = 0; first < cards.size(); first += 2) {
    info_card_row(cards, first, card_width, 110.0f);
    vspace(14.0f);
  }
  vspace(32.0f);
}

// ---------------------------------------------------------------------------
// Achievements

void achievements_list() {
  // Fixed text with no account state behind it, which is why the function takes no App.
  static constexpr std::pair<std::string_view, std::string_view> kAchievements[] = {
      {"Первый вход", "Запусти лаунчер впервые"},       {"Сто часов", "Наиграй 100 часов суммарно"},
      {"Завсегдатай", "Заходи 30 дней подряд"},         {"Сосед по серверу", "Добавь 5 друзей"},
      {"Меценат", "Пополни баланс впервые"},            {"Стиль есть", "Загрузи свой первый скин"},
  };
  ImDrawList* dl = ImGui::GetWindowDrawList();
  auto card_frame = [dl](const ImRect& r) {
    add_rounded_rect(dl, RoundedRect{.rect = r, .radii = CornerRadii::same(12.0f), .fill = CHIP_FILL,
                                     .stroke_width = 1.0f, .stroke = GLASS_OUTLINE});
  };
  vspace(24.0f);
  hspace(28.0f);
  {
    // Measured after the left margin has been spent, so only the right one is subtracted. The card
    // width further down is measured before its margin and takes off both.
    const float w = ImGui::GetContentRegionAvail().x - 28.0f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, 64.0f));
    card_frame(ImRect(p, ImVec2(p.x + w, p.y + 64.0f)));
    paint_text(dl, font(Family::Proportional, 15), ImVec2(p.x + 20, p.y + 14), kLeftTop, to_imgui(TEXT),
               "Раздел в разработке");
    paint_text(dl, font(Family::Proportional, 11), ImVec2(p.x + 20, p.y + 36), kLeftTop, to_imgui(TEXT_MUTED),
               "Скоро здесь появятся достижения, награды и трофеи за игру на серверах OZO");
  }
  vspace(18.0f);
  const float avail = ImGui::GetContentRegionAvail().x;
  // Two margins of 28 and two gaps of 14 come off before dividing by three: 900 points give 816 /
  // 3 = 272 per card.
  const float card_w = (avail - 56.0f - 28.0f) / 3.0f;
  // The bounds 6 and 3 are tied to the table's length and the column count. A new entry does not
  // appear until the 6 is raised, and a partly filled last row would read past the table.
  for (std::size_t first = 0; first < 6; first += 3) {
    hspace(28.0f);
    for (std::size_t i = 0; i < 3; ++i) {
      if (i > 0) hspace(14.0f);
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(card_w, 80.0f));
      ImGui::SameLine(0.0f, 0.0f);
      const ImRect r(p, ImVec2(p.x + card_w, p.y + 80.0f));
      card_frame(r);
      dl->AddCircleFilled(ImVec2(p.x + 22, r.GetCenter().y), 14.0f, to_imgui(CHIP_FILL_HOVER), 24);
      paint_text(dl, font(Family::Proportional, 18), ImVec2(p.x + 22, r.GetCenter().y), kCenter, to_imgui(TEXT_MUTED),
                 "·");
      paint_text(dl, font(Family::Proportional, 13), ImVec2(p.x + 48, p.y + 18), kLeftTop, to_imgui(TEXT_MUTED),
                 kAchievements[first + i].first);
      paint_text(dl, font(Family::Proportional, 11), ImVec2(p.x + 48, p.y + 42), kLeftTop, to_imgui(TEXT_MUTED),
                 kAchievements[first + i].second);
    }
    ImGui::NewLine();
    vspace(14.0f);
  }
  vspace(32.0f);
}

}  // namespace ozo::ui
