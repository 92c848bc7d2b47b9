/*
 * Lays out the friends page by hand at the window's cursor: friends_page draws the header and the
 * status line, then opens a scrolling child in which friends_screen stacks the add card, the
 * requests and the list or a card in its place. A row or card first reserves its rectangle, which
 * puts the cursor below it, and then paints and senses inside that rectangle. Clicks are passed to
 * the App, which holds the lists, the status text and the text of the input field. The row loops
 * walk copies of the lists, so an action started by a row does not disturb the loop it came from.
 */
#include "ui/pages/friends.h"

#include <algorithm>
#include <cmath>

#include <imgui_stdlib.h>

#include "core/utf8_text.h"
#include "ui/kit/context.h"
#include "ui/kit/focus.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_look.h"

namespace ozo::ui {

namespace {

// Horizontal margin of the page inside the centre column.
constexpr float kPageMargin = 24.0f;
constexpr Color32 kCardFill = CHIP_FILL;       // #0D0E0F a168
constexpr Color32 kCardOutline = GLASS_OUTLINE;  // #050607 a156
constexpr Color32 kRowHoverFill = CHIP_FILL_HOVER;
constexpr Color32 kRejectFill = CHIP_FILL_HOVER;  // #151618 a192
constexpr Color32 kRemoveHoverFill = Color32::premultiplied(0xD7, 0x80, 0x5F, 64);
constexpr Color32 kSendHighlight = Color32::premultiplied(0xFF, 0xFF, 0xFF, 38);

ImVec2 cursor() { return ImGui::GetCursorScreenPos(); }
void move_to(float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); }
// Only moves the cursor and submits no item, so the style's item spacing is not added to `h`.
void space(float h) {
  const ImVec2 p = cursor();
  move_to(p.x, p.y + h);
}
float avail_width() { return ImGui::GetContentRegionAvail().x; }

// Reserves `size` at the cursor for layout (and the scroll extent) and
// returns its rectangle; the cursor moves under it.
ImRect reserve(ImVec2 size) {
  const ImVec2 p = cursor();
  const ImRect r(p, ImVec2(p.x + size.x, p.y + size.y));
  ImGui::ItemSize(size);
  // Id 0 makes this a plain layout item that can be neither clicked nor focused.
  ImGui::ItemAdd(r, 0);
  // ItemSize has also added the style's item spacing; going back to the bottom edge drops it, so
  // that gaps come from space() alone.
  move_to(p.x, r.Max.y);
  return r;
}

void card_rect(ImDrawList* dl, const ImRect& r, Color32 fill) {
  add_rounded_rect(dl, {.rect = r, .radii = CornerRadii::same(9), .fill = fill, .stroke_width = 1.0f, .stroke = kCardOutline});
}

// A label at the cursor; the cursor moves under it.
void label(std::string_view text, float size, Color32 colour) {
  const Font f = font(Family::Proportional, size);
  const ImVec2 p = cursor();
  const ImVec2 s = text_size(f, text);
  paint_text(ImGui::GetWindowDrawList(), f, p, kLeftTop, to_imgui(colour), text);
  reserve(s);
}

void hand_cursor_when(bool hovered) {
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// The lower group sorts first. An empty or unknown status falls into the last group together with
// "offline".
int sort_group(const Friend& f) {
  if (f.status == "playing") return 0;
  if (f.status == "online") return 1;
  return 2;
}

// Shared by Enter and the send button. A name that is blank after trimming sends nothing and
// leaves the field as it is. The trimmed name is copied into its own string, so clearing the field
// afterwards cannot change it.
void submit_friend_request(App& app) {
  const std::string name(trim_unicode(app.friend_name_input));
  if (name.empty()) return;
  app.spawn_friend_request(name);
  app.friend_name_input.clear();
}

void request_row(App& app, const FriendRequest& request) {
  const ImRect r = reserve(ImVec2(avail_width(), 56));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  card_rect(dl, r, kCardFill);
  const float cy = r.GetCenter().y;
  // Both buttons are measured from the right edge: this one spans 104 to 14 points from it and
  // accept 202 to 112, so each is 90 wide and 30 high with 8 points between them.
  const ImRect reject(r.Max.x - 104, cy - 15, r.Max.x - 14, cy + 15);
  const ImRect accept(r.Max.x - 202, cy - 15, r.Max.x - 112, cy + 15);
  if (pill_button(reject, "Отклонить", kRejectFill, TEXT).clicked)
    app.start_friend_action(FriendAction::reject(request.id));
  if (pill_button(accept, "Принять", ACCENT, TEXT_ON_ACCENT).clicked)
    app.start_friend_action(FriendAction::accept(request.id));
  const float name_left = r.Min.x + 16;
  const Font name_font = font(Family::Proportional, 14);
  // The name ends 12 points before the accept button: a row 500 wide leaves 298 - 12 - 16 = 270
  // points. The floor of 40 keeps the width positive when the row is too narrow for that.
  const std::string name = layout_card_text(name_font, request.username, std::max(accept.Min.x - 12 - name_left, 40.0f));
  if (!name.empty()) paint_text(dl, name_font, ImVec2(name_left, r.Min.y + 12), kLeftTop, to_imgui(TEXT), name);
  paint_text(dl, font(Family::Proportional, 11), ImVec2(name_left, r.Min.y + 34), kLeftTop, to_imgui(TEXT_MUTED),
             "хочет дружить");
  space(8);
}

void friend_row(App& app, const Friend& f) {
  const ImRect r = reserve(ImVec2(avail_width(), 60));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The row itself is no item, so its hover is tested by geometry. IsWindowHovered is needed as
  // well, or a row would light up under another window that covers it.
  const bool hovered = ImGui::IsMouseHoveringRect(r.Min, r.Max) && ImGui::IsWindowHovered();
  card_rect(dl, r, hovered ? kRowHoverFill : kCardFill);
  const bool online = f.status == "playing" || f.status == "online";
  dl->AddCircleFilled(ImVec2(r.Min.x + 20, r.Min.y + 30), 5.0f, to_imgui(online ? ACCENT : TEXT_MUTED), 24);

  // The remove button, keyed by the friend's id.
  const float cy = r.GetCenter().y;
  const ImRect x_box(r.Max.x - 34, cy - 14, r.Max.x - 6, cy + 14);
  // PushID takes an int, so the id goes in as two halves, low then high. Two friends whose ids
  // differ only in the upper 32 bits still get separate buttons.
  ImGui::PushID(static_cast<int>(f.user_id));
  ImGui::PushID(static_cast<int>(f.user_id >> 32));
  const ImGuiID id = ImGui::GetID("remove");
  ImGui::PopID();
  ImGui::PopID();
  bool x_hovered = false, held = false, clicked = false;
  // When ItemAdd reports the box as clipped away, nothing is sensed and the three flags keep their
  // false.
  if (ImGui::ItemAdd(x_box, id)) {
    clicked = ImGui::ButtonBehavior(x_box, id, &x_hovered, &held);
    // With |= the keyboard check runs even in a frame where the mouse has already clicked.
    clicked |= keyboard_button(id, x_box, 6.0f);
  }
  hand_cursor_when(x_hovered);
  if (x_hovered) add_rounded_rect(dl, {.rect = x_box, .radii = CornerRadii::same(6), .fill = kRemoveHoverFill});
  paint_text(dl, font(Family::Proportional, 14), x_box.GetCenter(), kCenter, to_imgui(x_hovered ? TEXT : TEXT_MUTED),
             "✕");
  if (clicked) app.start_friend_action(FriendAction::remove(f.user_id));

  const float text_left = r.Min.x + 40;
  // The text stops 44 points from the right edge, 10 short of the remove box: a row 500 wide gives
  // 456 - 40 = 416 points.
  const float max_w = std::max((r.Max.x - 44) - text_left, 40.0f);
  const Font name_font = font(Family::Proportional, 14);
  const std::string name = layout_card_text(name_font, friend_shown_name(f), max_w);
  if (!name.empty()) paint_text(dl, name_font, ImVec2(text_left, r.Min.y + 14), kLeftTop, to_imgui(TEXT), name);
  const Font status_font = font(Family::Proportional, 11);
  const std::string status = layout_card_text(status_font, friend_status_text(f), max_w);
  if (!status.empty())
    paint_text(dl, status_font, ImVec2(text_left, r.Min.y + 34), kLeftTop, to_imgui(TEXT_MUTED), status);
  space(6);
}

void loading_card() {
  const ImRect r = reserve(ImVec2(avail_width(), 110));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_glass_panel(dl, r, CornerRadii::same(14), std::nullopt, kFriendsLoadingGlass);
  const ImVec2 c(r.GetCenter().x, r.GetCenter().y - 10);
  // The phase is taken from ImGui's running time, so the spinner needs no state of its own between
  // frames.
  paint_spinner_dots(dl, c, ACCENT, ImGui::GetTime(),
                     {.orbit = 11.0f, .dot_radius = 2.0f, .alpha_first = 30.0f, .alpha_step = 27.5f});
  paint_text(dl, font(Family::Proportional, 12), ImVec2(r.GetCenter().x, r.GetCenter().y + 22), kCenter,
             to_imgui(TEXT_SECONDARY), "Загружаем друзей…");
}

void error_card(App& app, std::string_view detail, const std::optional<GlassBackdrop>& backdrop) {
  const ImRect r = reserve(ImVec2(avail_width(), 140));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_glass_panel(dl, r, CornerRadii::same(14), backdrop, kFriendsErrorGlass);
  // Keeps the strip and both texts inside the card. The matching pop comes before the button is
  // placed.
  ImGui::PushClipRect(r.Min, r.Max, true);
  add_rounded_rect(dl, {.rect = ImRect(r.Min.x + 1, r.Min.y + 1, r.Max.x - 1, r.Min.y + 4),
                        .radii = {14, 14, 0, 0},
                        .fill = ERROR});
  paint_text(dl, font(Family::Proportional, 15), ImVec2(r.Min.x + 22, r.Min.y + 24), kLeftTop, to_imgui(TEXT),
             "Не удалось загрузить друзей");
  const Font detail_font = font(Family::Proportional, 12);
  const std::string shown = layout_card_text(detail_font, detail, std::max((r.Max.x - 22) - (r.Min.x + 22), 40.0f));
  // An empty detail leaves its line blank; the card keeps its height of 140 and the button its
  // place.
  if (!detail.empty())
    paint_text(dl, detail_font, ImVec2(r.Min.x + 22, r.Min.y + 50), kLeftTop, to_imgui(TEXT_SECONDARY), shown);
  ImGui::PopClipRect();

  const ImVec2 after = cursor();
  // The card's space is already reserved, so the cursor goes back up into it for the button, which
  // ends 18 points above the bottom edge (52 - 34). The saved position is restored afterwards;
  // otherwise the next item would start under the button, inside the card.
  move_to(r.Min.x + 22, r.Max.y - 52);
  const Response retry = themed_button("Повторить", backdrop, 132, 34);
  hand_cursor_when(retry.hovered);
  move_to(after.x, after.y);
  if (retry.clicked) app.retry_friends();
}

}  // namespace

bool friend_order(const Friend& a, const Friend& b) {
  const int ga = sort_group(a), gb = sort_group(b);
  if (ga != gb) return ga < gb;
  // Plain char may be signed, and then the UTF-8 byte 0xD0 would count as -48 and sort before "a".
  // Comparing as unsigned char puts such bytes after ASCII on every platform.
  return std::lexicographical_compare(a.username.begin(), a.username.end(), b.username.begin(), b.username.end(),
                                      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

std::size_t friends_online(std::span<const Friend> friends) {
  return static_cast<std::size_t>(
      std::count_if(friends.begin(), friends.end(), [](const Friend& f) { return f.status != "offline"; }));
}

std::string friend_status_text(const Friend& f) {
  if (f.status == "playing") return "Играет (" + shorten_chars(f.instance_id, 14, 14) + ")";
  if (f.status == "online") return "В лаунчере";
  return "Не в сети";
}

// The view points into `f`, so it is valid only as long as the friend lives and its names are
// unchanged.
std::string_view friend_shown_name(const Friend& f) {
  return f.display_username.empty() ? std::string_view(f.username) : std::string_view(f.display_username);
}

bool status_line_is_error(std::string_view line) {
  // Each of the two words is six Cyrillic letters of two bytes in UTF-8, which makes exactly 12
  // bytes. "Ошибка: нет сети" therefore matches, while the same word in lower case does not.
  const std::string_view head = line.substr(0, std::min<std::size_t>(line.size(), 12));
  return head == "Ошибка" || head == "Сессия";
}

void section_caption(std::string_view text) { label(text, 10, TEXT_MUTED); }

Response pill_button(const ImRect& rect, std::string_view label_text, Color32 fill, Color32 text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The position is part of the key because the same label appears once in each request row. A
  // corner at (796.4, 312.9) gives a key ending in "@796,312".
  const std::string key = std::string(label_text) + "@" + std::to_string(static_cast<std::int32_t>(rect.Min.x)) + "," +
                          std::to_string(static_cast<std::int32_t>(rect.Min.y));
  Response r;
  r.id = window->GetID(key.c_str());
  r.rect = rect;
  bool hovered = false, held = false;
  if (ImGui::ItemAdd(rect, r.id)) {
    r.clicked = ImGui::ButtonBehavior(rect, r.id, &hovered, &held);
    r.clicked |= keyboard_button(r.id, rect, rect.GetHeight() * 0.5f);
  }
  r.hovered = hovered;
  r.pressed = held;
  hand_cursor_when(hovered);
  Color32 shown = fill;
  // Held is tested first, since a held button is normally hovered too. Pressing keeps 85 % of each
  // channel and hovering adds 20, capped at 255: a channel of 200 shows as 170 or 220, one of 250
  // as 212 or 255. Both colours are opaque even if `fill` is not.
  if (held) {
    shown = Color32::premultiplied(static_cast<std::uint8_t>(fill.r * 0.85f), static_cast<std::uint8_t>(fill.g * 0.85f),
                                   static_cast<std::uint8_t>(fill.b * 0.85f), 255);
  } else if (hovered) {
    auto up = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::min(c + 20, 255)); };
    shown = Color32::premultiplied(up(fill.r), up(fill.g), up(fill.b), 255);
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  add_rounded_rect(dl, {.rect = rect, .radii = CornerRadii::same(rect.GetHeight() * 0.5f), .fill = shown});
  paint_text(dl, font(Family::Proportional, 12), rect.GetCenter(), kCenter, to_imgui(text), label_text);
  return r;
}

void friends_online_header(std::span<const Friend> friends) {
  const Font title = font(Family::Proportional, 26);
  const Font count = font(Family::Proportional, 13);
  const std::string online = std::to_string(friends_online(friends)) + " в сети";
  const ImVec2 p = cursor();
  const ImVec2 ts = text_size(title, "Друзья");
  const ImVec2 cs = text_size(count, online);
  // The taller text sets the height and both are centred on its middle, so the small count lines
  // up with the large title.
  const float h = std::max(ts.y, cs.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_text(dl, title, ImVec2(p.x, p.y + h * 0.5f), kLeftCenter, to_imgui(TEXT), "Друзья");
  paint_text(dl, count, ImVec2(p.x + ts.x + 8, p.y + h * 0.5f), kLeftCenter, to_imgui(TEXT_MUTED), online);
  reserve(ImVec2(ts.x + 8 + cs.x, h));
}

// Expects the cursor at the inner corner of the card, where friends_screen puts it. All parts are
// placed from that point and centred on `cy`, so a change in one height does not shift the others.
void add_friend_row(App& app) {
  const ImVec2 p = cursor();
  const float row_h = 40.0f;  // the card's 64 less 12 on each side
  const float cy = p.y + row_h * 0.5f;
  ImDrawList* dl = ImGui::GetWindowDrawList();

  const Font f13 = font(Family::Proportional, 13);
  const ImVec2 nick = text_size(f13, "Ник:");
  paint_text(dl, f13, ImVec2(p.x, cy), kLeftCenter, to_imgui(TEXT_MUTED), "Ник:");

  // The field: the theme's standard frame, 200 × 32.
  const ImRect field(p.x + nick.x + 8, cy - 16, p.x + nick.x + 8 + 200, cy + 16);
  move_to(field.Min.x, field.Min.y);
  {
    ScopedFont scoped(f13);
    // The frame's height is the font size plus twice this padding: with a size of 13 that is 13 +
    // 2 * 9.5 = 32, the height of `field`.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, (32.0f - f13.size) * 0.5f));
    ImGui::SetNextItemWidth(200);
    // The test for Enter below asks about the last submitted item, so another widget placed
    // between the two would be tested in place of this field.
    ImGui::InputText("##friend-name", &app.friend_name_input);
    keyboard_text_field();
    standard_item_outline();
    ImGui::PopStyleVar();
  }
  // Enter ends the edit and sends.
  const bool enter = ImGui::IsItemDeactivated() &&
                     (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
  // The hint is painted over the field and depends only on the text being empty, so it stays
  // visible while the empty field is being edited.
  if (app.friend_name_input.empty())
    paint_text(dl, f13, ImVec2(field.Min.x + 4, field.GetCenter().y), kLeftCenter, to_imgui(TEXT_HINT),
               "ник игрока…");
  if (enter) submit_friend_request(app);

  // The send button.
  move_to(field.Max.x + 8, cy - 19);
  const Response send = allocate_clickable("Отправить заявку##friend-send", ImVec2(176, 38));
  // Pressed goes before hovered, because both normally hold during a click.
  const Color32 fill = send.pressed ? ACCENT_DISABLED : send.hovered ? ACCENT_HOVER : ACCENT;
  add_rounded_rect(dl, {.rect = send.rect, .radii = CornerRadii::same(14), .fill = fill});
  // A line one point high along the top. It is inset by 14, the corner radius, so that it stays on
  // the straight part of the edge.
  add_rounded_rect(dl, {.rect = ImRect(send.rect.Min.x + 14, send.rect.Min.y + 0.8f, send.rect.Max.x - 14,
                                       send.rect.Min.y + 1.8f),
                        .radii = CornerRadii::same(0.5f),
                        .fill = kSendHighlight});
  paint_text(dl, font(Family::InterSemiBold, 15), send.rect.GetCenter(), kCenter, to_imgui(TEXT_ON_ACCENT),
             "Отправить заявку");
  if (send.clicked) submit_friend_request(app);
  move_to(p.x, p.y + row_h);
}

void friends_screen(App& app, const std::optional<GlassBackdrop>& backdrop) {
  section_caption("ДОБАВИТЬ ДРУГА");
  space(8);
  {
    // The card is reserved and painted first and its content then drawn over it, with the cursor
    // moved in by 12. Restoring `after` makes the page go on below the card, wherever the row left
    // the cursor.
    const ImRect card = reserve(ImVec2(avail_width(), 64));
    card_rect(ImGui::GetWindowDrawList(), card, kCardFill);
    const ImVec2 after = cursor();
    move_to(card.Min.x + 12, card.Min.y + 12);
    add_friend_row(app);
    move_to(after.x, after.y);
  }
  space(18);

  if (!app.friend_requests.empty()) {
    // A copy, because a button in a row starts an action on the App that holds the original list,
    // and the loop must not depend on what happens to that list meanwhile.
    const std::vector<FriendRequest> requests = app.friend_requests;
    section_caption("ВХОДЯЩИЕ ЗАЯВКИ · " + std::to_string(requests.size()));
    space(8);
    for (const FriendRequest& r : requests) request_row(app, r);
    space(18);
  }

  section_caption("ДРУЗЬЯ · " + std::to_string(app.friends.size()));
  space(8);
  // A list with entries goes before the state, so known friends stay on screen while the state is
  // loading or failed. The cards below appear only when there is nobody to show.
  if (!app.friends.empty()) {
    // Sorting a copy leaves the App's own order alone; friends equal in group and user name keep
    // that order.
    std::vector<Friend> sorted = app.friends;
    std::stable_sort(sorted.begin(), sorted.end(), friend_order);
    for (const Friend& f : sorted) friend_row(app, f);
  } else if (const auto* failed = std::get_if<FriendsState::Failed>(&app.friends_state)) {
    error_card(app, failed->text, backdrop);
  } else if (std::holds_alternative<FriendsState::Loaded>(app.friends_state)) {
    label("Пока никого. Используй поиск выше чтобы найти друзей.", 13, TEXT_MUTED);
    space(20);
  } else {
    // Reached with an empty list in any state other than Failed and Loaded.
    loading_card();
  }
}

void friends_page(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop) {
  const float left = area.Min.x + kPageMargin;
  const float width = std::max(area.GetWidth() - 2 * kPageMargin, 1.0f);
  move_to(left, area.Min.y);
  space(8);
  friends_online_header(app.friends);
  space(14);
  // The status line keeps its place while it is empty: what lies below never
  // moves under the pointer when a line comes or goes.
  const Font status_font = font(Family::Proportional, 12);
  if (app.friends_status) {
    const std::string& status = *app.friends_status;
    paint_text(ImGui::GetWindowDrawList(), status_font, cursor(), kLeftTop,
               to_imgui(status_line_is_error(status) ? ERROR : ACCENT), layout_card_text(status_font, status, width));
  }
  // Measures a fixed sample instead of the status text, so the height is the same for every text
  // and for none.
  space(text_size(status_font, "Ag").y + 8);
  const ImVec2 top = cursor();
  // The floor of 1 matters: BeginChild reads a size of zero or less as relative to the space left,
  // not as an empty area.
  const ImVec2 size(width, std::max(area.Max.y - top.y, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = ImGui::BeginChild("##friends-scroll", size, false, ImGuiWindowFlags_NoBackground);
  // BeginChild has already read the padding, so it is popped here and the widgets inside see the
  // style's own value.
  ImGui::PopStyleVar();
  if (open) {
    friends_screen(app, backdrop);
    space(12);
  }
  // Must be called even when BeginChild returned false, or ImGui's window stack is left
  // unbalanced.
  ImGui::EndChild();
}

}  // namespace ozo::ui
