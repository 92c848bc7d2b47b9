// The statistics, wallet and security tabs of the profile page.
#include "ui/pages/profile_tabs.h"

#include <algorithm>
#include <imgui_stdlib.h>

#include "account/profile_texts.h"
#include "core/time_texts.h"
#include "core/utf8_text.h"
#include "ui/kit/focus.h"
#include "ui/kit/login_widgets.h"
#include "ui/kit/painters.h"
#include "ui/pages/profile_widgets.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

// One left-aligned cell of a table row: `width` wide, 18 high.
void cell(std::string_view text, float width, Color32 colour, float size = 12.0f) {
  // The painting position is saved before Dummy moves the layout cursor, because the text goes
  // straight to the draw list and takes no layout room itself.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 18.0f));
  // The cursor stays on the line, so consecutive calls form the columns of one row. A row
  // therefore has to be closed with row_end, or the next item would land to the right of its last
  // cell.
  ImGui::SameLine();
  const Font f = font(Family::Proportional, size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // A text too long for its column ends in "…" a little before the next one.
  const std::string shown = layout_card_text(f, text, std::max(width - 8.0f, 1.0f));
  // Passing true intersects this clip with the one already in force, so a cell scrolled partly out
  // of view stays inside its parent as well as its column.
  dl->PushClipRect(p, ImVec2(p.x + width, p.y + 18.0f), true);
  paint_text(dl, f, ImVec2(p.x, p.y + 9.0f), kLeftCenter, to_imgui(colour), shown);
  dl->PopClipRect();
}

// After the SameLine of the last cell, NewLine only closes the row at its current height. It would
// add an empty text line only if no row were open.
void row_end() { ImGui::NewLine(); }

// Draws a line across the given width. The draw list call reserves nothing, so the Dummy supplies
// the one point of height that the following item is placed below.
void rule_line(float width) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + width, p.y), to_imgui(GLASS_OUTLINE), 1.0f);
  ImGui::Dummy(ImVec2(width, 1.0f));
}

// A single-line input at `width`, with the hint painted while it is empty.
bool text_input(const char* id, std::string& text, float width, std::string_view hint, ImGuiInputTextFlags flags = 0,
                ImGuiInputTextCallback filter = nullptr) {
  // Three style variables and two colours are pushed here and popped by count further down; a push
  // added to this block needs its count raised there.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 2.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, to_imgui(CHIP_FILL));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(TEXT_HINT));
  ImGui::SetNextItemWidth(width);
  // The font stays pushed until the function returns, so the field's height and the typed text are
  // both measured at size 13, the size the hint is painted with.
  ScopedFont sf(font(Family::Proportional, 13));
  // The std::string overload resizes the caller's string while the user types, so there is no
  // fixed buffer length. It also forwards the filter callback alongside its own resize handling.
  const bool changed = ImGui::InputText(id, &text, flags, filter);
  keyboard_text_field();
  // password_field_row reads the last item's rectangle after this function returns, so no new
  // layout item may be added after the InputText. The hint below is only painted, which keeps that
  // true.
  const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  // The hint's offset of 4 points equals the horizontal frame padding pushed above, so it starts
  // where the first typed character will appear.
  if (text.empty() && !hint.empty())
    paint_text(ImGui::GetWindowDrawList(), font(Family::Proportional, 13), ImVec2(r.Min.x + 4.0f, r.GetCenter().y),
               kLeftCenter, to_imgui(TEXT_HINT), hint);
  return changed;
}

// ImGui drops a character when this callback returns nonzero: '7' gives 0 and is kept, '-' or a
// space gives 1 and is lost. Only ASCII digits pass, for typed and pasted characters alike.
int digits_filter(ImGuiInputTextCallbackData* data) {
  return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1;
}

void card_title(std::string_view title) {
  text_line(title, 10.0f, TEXT_MUTED);
  vspace(12.0f);
}

// ---------------------------------------------------------------------------
// Statistics

void top_servers_chart(float width, const std::vector<PerServerStat>& list) {
  card_title("ТОП-5 СЕРВЕРОВ ПО ЧАСАМ");
  // Pointers are sorted instead of the entries, so the caller's list keeps its order for the table
  // below and no strings are copied. They are valid only while that list is, which covers this
  // call.
  std::vector<const PerServerStat*> top;
  for (const auto& s : list) top.push_back(&s);
  // A stable sort keeps servers with equal playtime in list order, so tied rows do not change
  // places from one frame to the next.
  std::stable_sort(top.begin(), top.end(),
                   [](const PerServerStat* a, const PerServerStat* b) { return a->playtime_seconds > b->playtime_seconds; });
  if (top.size() > 5) top.resize(5);
  // Starting from 1 keeps the division below valid when every playtime is zero. With 7200 and 3600
  // seconds the maximum is 7200, and the bars fill 1.0 and 0.5 of the track.
  std::int64_t max = 1;
  for (const auto* s : top) max = std::max(max, s->playtime_seconds);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (const auto* s : top) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 28.0f));
    const float mid = p.y + 14.0f;
    // A server without a name is shown by its instance id, so the row is not left without a label.
    paint_text(dl, font(Family::Proportional, 12), ImVec2(p.x, mid), kLeftCenter, to_imgui(TEXT),
               ellipsize_end(s->name.empty() ? s->instance_id : s->name, 22));
    const float track_left = p.x + 160.0f;
    // Of the 230 points held back, 160 are the name column and 70 are for the hours at the right
    // edge. A width of 600 gives a track 370 long; a very narrow card still gets 10.
    const float track_w = std::max(10.0f, width - 230.0f);
    add_rounded_rect(dl, RoundedRect{.rect = ImRect(track_left, mid - 5, track_left + track_w, mid + 5),
                                     .radii = CornerRadii::same(5.0f), .fill = CHIP_FILL_HOVER});
    // The clamp also turns a negative playtime into 0, and the test below then leaves the empty
    // track without an accent bar.
    const float share = std::clamp(static_cast<float>(s->playtime_seconds) / static_cast<float>(max), 0.0f, 1.0f);
    if (share > 0.0f)
      add_rounded_rect(dl, RoundedRect{.rect = ImRect(track_left, mid - 5, track_left + track_w * share, mid + 5),
                                       .radii = CornerRadii::same(5.0f), .fill = ACCENT});
    paint_text(dl, font(Family::Proportional, 12), ImVec2(p.x + width, mid), Anchor{Align::Max, Align::Center},
               to_imgui(TEXT_MUTED), hours_text(s->playtime_seconds) + " ч");
    vspace(2.0f);
  }
}

void per_server_table(float width, const std::vector<PerServerStat>& list, std::int64_t now) {
  card_title("ПОДРОБНО ПО СЕРВЕРАМ");
  // The four shares add up to the whole width: at 500 points the columns are 210, 100, 90 and 100.
  // Header and data rows must use the same array to stay aligned.
  const float w[] = {0.42f * width, 0.20f * width, 0.18f * width, 0.20f * width};
  cell("Сервер", w[0], TEXT_MUTED, 10);
  cell("Время", w[1], TEXT_MUTED, 10);
  cell("Сессий", w[2], TEXT_MUTED, 10);
  cell("Последний раз", w[3], TEXT_MUTED, 10);
  row_end();
  vspace(4.0f);
  rule_line(width);
  vspace(6.0f);
  // Every server is listed, in the order received, unlike the chart, which sorts and stops at
  // five.
  for (const auto& s : list) {
    cell(s.name.empty() ? s.instance_id : s.name, w[0], TEXT);
    cell(hours_text(s.playtime_seconds) + " ч", w[1], TEXT_MUTED);
    cell(std::to_string(s.sessions), w[2], TEXT_MUTED);
    // `now` is read once by the caller, so all rows are measured against the same moment.
    cell(relative_time(s.last_seen, now), w[3], TEXT_MUTED);
    row_end();
    vspace(4.0f);
  }
}

// Reserves the full available width at the height of the text, then paints around the middle of
// that strip. The anchor does the centring, so only the height has to be measured.
void centered_status_label(bool error, std::string_view text) {
  const Font f = font(Family::Proportional, 13);
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(avail, text_size(f, text).y));
  paint_text(ImGui::GetWindowDrawList(), f, ImVec2(p.x + avail * 0.5f, p.y), Anchor{Align::Center, Align::Min},
             to_imgui(error ? ERROR : TEXT_MUTED), text);
}

// ---------------------------------------------------------------------------
// Wallet

void amount_chips(App& app) {
  ProfileUiState& p = app.profile;
  // An amount made of nothing but white space counts as not typed, so the selected chip keeps its
  // highlight.
  const bool custom = !trim_unicode(p.topup_amount_input).empty();
  for (std::size_t i = 0; i < kTopupChips.size(); ++i) {
    const std::string label = std::to_string(kTopupChips[i]) + " руб";
    // The width is an estimate of 8 points per character plus 28 of padding. Code points are
    // counted because Cyrillic letters take two bytes in UTF-8: "500 руб" is 7 characters and
    // gives 84, while "50 руб" gives 76 and is raised to 80.
    const float width = std::max(80.0f, 8.0f * static_cast<float>(count_code_points(label)) + 28.0f);
    // The widget id is built from the label, so the amounts in kTopupChips must differ from one
    // another for the chips to respond separately.
    Response r = allocate_clickable("amount_chip" + label, ImVec2(width, 36.0f));
    ImGui::SameLine(0.0f, 8.0f);
    // The index is compared as signed because topup_chip is set to -1 once an amount is typed, and
    // -1 matches no chip.
    const bool selected = static_cast<std::int32_t>(i) == p.topup_chip && !custom;
    // A selected chip aims for 0 even under the pointer, so its hover tint fades out instead of
    // mixing with the selected look.
    const float t = std::clamp(animate(animation_id("amount_chip_hover", label), r.hovered && !selected ? 1.0f : 0.0f,
                                       0.1f),
                               0.0f, 1.0f);
    if (r.rect.GetWidth() > 0) {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      add_rounded_rect(dl, RoundedRect{.rect = r.rect, .radii = CornerRadii::same(18.0f),
                                       .fill = selected ? Color32::premultiplied(33, 47, 23, 66)
                                                        : mix(CHIP_FILL, CHIP_FILL_HOVER, t),
                                       .stroke_width = 1.0f, .stroke = selected ? ACCENT : GLASS_OUTLINE});
      paint_text(dl, font(Family::Proportional, 13), r.rect.GetCenter(), kCenter,
                 to_imgui(selected ? TEXT_BRIGHT : TEXT), label);
    }
    // Taking a chip clears the typed amount, and typing an amount resets the chip in
    // custom_amount_row. The two sources stay exclusive that way; leftover text would also hide
    // the highlight just chosen.
    if (r.clicked) {
      p.topup_chip = static_cast<std::int32_t>(i);
      p.topup_amount_input.clear();
    }
  }
  // Ends the row that the SameLine after the last chip left open.
  ImGui::NewLine();
}

void custom_amount_row(App& app) {
  ProfileUiState& p = app.profile;
  const Font f = font(Family::Proportional, 12);
  const float line_h = 22.0f;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The label is as high as line_h so that its text, centred at half of that, lines up with the
  // input beside it.
  ImGui::Dummy(ImVec2(text_size(f, "Другая сумма (руб):").x, line_h));
  paint_text(ImGui::GetWindowDrawList(), f, ImVec2(pos.x, pos.y + line_h * 0.5f), kLeftCenter, to_imgui(TEXT_MUTED),
             "Другая сумма (руб):");
  ImGui::SameLine(0.0f, 8.0f);
  if (text_input("##topup_custom", p.topup_amount_input, 110.0f, "например 750", ImGuiInputTextFlags_CallbackCharFilter,
                 digits_filter)) {
    // The character filter looks at single characters as they arrive; this pass applies the same
    // rule to the whole string after an edit.
    p.topup_amount_input = digits_only(p.topup_amount_input);
    // Emptying the field again does not bring the former chip back: topup_chip stays -1 until a
    // chip is clicked.
    if (!p.topup_amount_input.empty()) p.topup_chip = -1;
  }
}

void topup_form(App& app, float width) {
  card_title("ПОПОЛНИТЬ");
  amount_chips(app);
  vspace(12.0f);
  custom_amount_row(app);
  // The amount is taken after both inputs have run, so a chip click or a keystroke of this frame
  // already counts in the check and in the button below.
  const std::int64_t amount = topup_amount(app.profile.topup_amount_input, app.profile.topup_chip);
  const auto problem = topup_amount_problem(amount);
  if (problem) {
    vspace(4.0f);
    text_line(*problem, 11.0f, ERROR);
  }
  vspace(14.0f);
  Response r = profile_primary_button(app.topup_pending ? "Создаю платёж…" : "Пополнить", 180.0f, 38.0f);
  // The button has no disabled look and reports clicks at any time, so this condition is what
  // stops a second payment while one is pending and an amount that has a problem.
  if (r.clicked && !app.topup_pending && !problem) app.start_topup(amount);
  if (app.topup_message) {
    ImGui::SameLine(0.0f, 10.0f);
    const Font f = font(Family::Proportional, 12);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The message gets what is left after the 180-point button and the 10-point gap: 310 points in
    // a card 500 wide, and never less than zero.
    ImGui::Dummy(ImVec2(std::max(0.0f, width - 190.0f), 38.0f));
    paint_text(ImGui::GetWindowDrawList(), f, ImVec2(p.x, p.y + 19.0f), kLeftCenter, to_imgui(TEXT_MUTED),
               *app.topup_message);
  }
}

void transactions_list(App& app, float width) {
  card_title("ИСТОРИЯ ТРАНЗАКЦИЙ");
  const auto s = snapshot(app.profile.history_state);
  // The named empty vector lets the reference below bind to either list without a copy. Both it
  // and the snapshot have to outlive `list`.
  const std::vector<PirraTx> empty;
  const std::vector<PirraTx>& list = s.data ? s.data->transactions : empty;
  // An error is tested before the data, so it replaces the table even if transactions from an
  // earlier load are present.
  if (s.error) {
    text_line("Ошибка: " + s.error_message.value_or(*s.error), 12.0f, ERROR);
    return;
  }
  // The loading dots appear only while there are no rows; a reload over existing transactions
  // leaves them on screen.
  if (list.empty()) {
    if (s.loading) loading_row(30.0f);
    else text_line("Транзакций пока нет", 12.0f, TEXT_MUTED);
    return;
  }
  const float w[] = {0.22f * width, 0.18f * width, 0.40f * width, 0.18f * width};
  cell("Дата", w[0], TEXT_MUTED, 10);
  cell("Изменение", w[1], TEXT_MUTED, 10);
  cell("Причина", w[2], TEXT_MUTED, 10);
  cell("Баланс", w[3], TEXT_MUTED, 10);
  row_end();
  vspace(4.0f);
  rule_line(width);
  vspace(6.0f);
  for (const PirraTx& tx : list) {
    cell(format_unix_datetime(tx.created_at), w[0], TEXT_MUTED);
    // to_string writes the minus of a negative change itself, so only the plus is added. Zero
    // counts as a gain and shows as "+0" in the accent colour.
    cell(tx.delta >= 0 ? "+" + std::to_string(tx.delta) : std::to_string(tx.delta), w[1], tx.delta >= 0 ? ACCENT : ERROR);
    cell(tx.ref_text.empty() ? reason_label(tx.reason) : reason_label(tx.reason) + " · " + tx.ref_text, w[2], TEXT);
    cell(std::to_string(tx.balance_after), w[3], TEXT_MUTED);
    row_end();
    vspace(4.0f);
  }
}

void balance_card(const std::optional<std::int64_t>& balance) {
  // As wide as the column, which starts 28 points in.
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 70.0f));
  const ImRect area(p, ImVec2(p.x + width, p.y + 70.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Three layers, grown by 0, 8 and 16 points, overlap into a soft glow that is strongest in the
  // middle. They spill up to 16 points past the 70-point area reserved for layout.
  const std::uint8_t alphas[] = {16, 10, 6};
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t a = alphas[i];
    ImRect grown = area;
    grown.Expand(8.0f * static_cast<float>(i));
    // The colour is premultiplied by hand, multiplying before the integer division so that small
    // alphas do not round to zero. For alpha 16 the result is (8, 11, 5, 16).
    add_rounded_rect(dl, RoundedRect{.rect = grown, .radii = CornerRadii::same(20.0f),
                                     .fill = Color32::premultiplied(static_cast<std::uint8_t>(131 * a / 255),
                                                                    static_cast<std::uint8_t>(182 * a / 255),
                                                                    static_cast<std::uint8_t>(92 * a / 255), a)});
  }
  // A balance that is not known is shown as 0.
  const std::string number = std::to_string(balance.value_or(0));
  const Font big = font(Family::Proportional, 48);
  paint_text(dl, big, p, kLeftTop, to_imgui(ACCENT), number);
  // The unit is placed after the measured number, so it moves right as the balance gains digits.
  const float n = text_size(big, number).x;
  paint_text(dl, font(Family::Proportional, 16), ImVec2(p.x + n + 14.0f, p.y + 28.0f), kLeftTop, to_imgui(TEXT_MUTED),
             "пирров");
  paint_text(dl, font(Family::Proportional, 11), ImVec2(p.x, p.y + 56.0f), kLeftTop, to_imgui(TEXT_MUTED),
             "Курс зависит от настроек — оплата через ЮKassa");
}

// ---------------------------------------------------------------------------
// Security

void email_block(App& app, float width) {
  (void)width;
  card_title("ЭЛЕКТРОННАЯ ПОЧТА");
  // One snapshot serves the whole block, so the test for an address and the address painted come
  // from the same state.
  const AccountMe me = app.snapshot_profile_state();
  {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const Font label = font(Family::Proportional, 12);
    ImGui::Dummy(ImVec2(1.0f, 18.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_text(dl, label, ImVec2(p.x, p.y + 9.0f), kLeftCenter, to_imgui(TEXT_MUTED), "Текущий:");
    // The address starts 8 points after the measured label, in a monospace font; a missing and an
    // empty address both show the same placeholder text.
    const float x = p.x + text_size(label, "Текущий:").x + 8.0f;
    paint_text(dl, font(Family::Monospace, 12), ImVec2(x, p.y + 9.0f), kLeftCenter, to_imgui(TEXT),
               me.email && !me.email->empty() ? *me.email : "не привязан");
  }
  vspace(12.0f);
  text_input("##email_input", app.profile.email_input, 280.0f, "новый адрес");
  ImGui::SameLine(0.0f, 8.0f);
  const bool busy = app.profile.email_status.is_busy();
  if (profile_primary_button(busy ? "Сохраняю…" : "Сохранить", 150.0f, 34.0f).clicked) app.start_email_change();
  if (auto problem = check_email_input(app.profile.email_input)) {
    vspace(6.0f);
    text_line(*problem, 11.0f, ERROR);
  }
  form_status_line(app.profile.email_status);
}

// Draws one labelled password input that edits the caller's string in place. The label's width is
// measured, so fields under labels of different length do not line up in a column.
void password_field_row(const char* id, std::string_view label, std::string& text) {
  const Font f = font(Family::Proportional, 12);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The label, 8 points, the field.
  const float label_w = text_size(f, label).x;
  ImGui::Dummy(ImVec2(label_w, 22.0f));
  paint_text(ImGui::GetWindowDrawList(), f, ImVec2(p.x, p.y + 11.0f), kLeftCenter, to_imgui(TEXT_MUTED), label);
  ImGui::SameLine(0.0f, 8.0f);
  text_input(id, text, 220.0f, "", ImGuiInputTextFlags_Password);
  note_secret_edit();
  // The rectangle is recorded under the field's id for profile_field_rect. It reads the last item,
  // so this has to come before anything else is laid out.
  note_profile_field_rect(id, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

void password_form(App& app) {
  ProfileUiState& p = app.profile;
  card_title("ИЗМЕНИТЬ ПАРОЛЬ");
  password_field_row("##pw_current", "Старый пароль", p.password_current);
  vspace(8.0f);
  password_field_row("##pw_new", "Новый пароль", p.password_new);
  vspace(8.0f);
  password_field_row("##pw_repeat", "Повторите новый", p.password_repeat);
  // The three texts are checked every frame, so the message follows the typing and disappears as
  // soon as the check returns no problem.
  if (auto problem = check_password_change(p.password_current, p.password_new, p.password_repeat)) {
    vspace(6.0f);
    text_line(*problem, 11.0f, ERROR);
  }
  vspace(12.0f);
  const bool busy = p.password_status.is_busy();
  if (profile_primary_button(busy ? "Сохраняю…" : "Сменить пароль", 180.0f, 36.0f).clicked)
    app.start_password_change();
  form_status_line(p.password_status);
}

void session_row(const SessionItem& s, float width, std::int64_t now) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 56.0f));
  const float x = p.x, y = p.y, x1 = p.x + width;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  add_rounded_rect(dl, RoundedRect{.rect = ImRect(x, y, x1, y + 56.0f), .radii = CornerRadii::same(10.0f),
                                   .fill = CHIP_FILL, .stroke_width = 1.0f, .stroke = GLASS_OUTLINE});
  std::string title = session_kind_label(s.kind);
  // The agent text is cut to 48 characters to keep the title to one line; without an agent the
  // title is just the kind of session, with no separator.
  if (!s.user_agent.empty()) title += " · " + ellipsize_end(s.user_agent, 48);
  paint_text(dl, font(Family::Proportional, 13), ImVec2(x + 12, y + 12), kLeftTop, to_imgui(TEXT), title);
  if (s.current) {
    // The badge is 61.5 by 18 points, and its radius of 9 is half the height, which rounds the
    // ends fully.
    const ImRect badge(x1 - 90.0f, y + 10.0f, x1 - 28.5f, y + 28.0f);
    add_rounded_rect(dl, RoundedRect{.rect = badge, .radii = CornerRadii::same(9.0f),
                                     .fill = Color32::premultiplied(25, 35, 18, 50), .stroke_width = 1.0f,
                                     .stroke = ACCENT});
    paint_text(dl, font(Family::Proportional, 10), badge.GetCenter(), kCenter, to_imgui(ACCENT), "Текущая");
  }
  const std::string detail = short_session_id(s.id) + "  ·  IP " + (s.client_ip.empty() ? "—" : s.client_ip) +
                             "  ·  активна " + relative_time(std::max(s.created_at, s.last_used_at), now);
  paint_text(dl, font(Family::Proportional, 11), ImVec2(x + 12, y + 34), kLeftTop, to_imgui(TEXT_MUTED), detail);
}

void sessions_list(App& app, float width) {
  card_title("АКТИВНЫЕ СЕССИИ");
  const auto s = snapshot(app.profile.sessions_state);
  // An error ends the list here, so the button that closes the other sessions is not offered
  // either.
  if (s.error) {
    text_line("Ошибка: " + s.error_message.value_or(*s.error), 12.0f, ERROR);
    return;
  }
  const std::vector<SessionItem> items = s.data ? s.data->items : std::vector<SessionItem>{};
  // While a first load runs only the dots are shown; a reload keeps drawing the sessions it
  // already has.
  if (s.loading && items.empty()) {
    loading_row(30.0f);
    return;
  }
  const std::int64_t now = unix_now(app);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) vspace(6.0f);
    session_row(items[i], width, now);
  }
  if (items.empty()) text_line("Активна только текущая сессия", 12.0f, TEXT_MUTED);
  vspace(12.0f);
  if (profile_ghost_button(app.profile.revoke_busy ? "Отзываю…" : "Завершить все остальные сессии", 280.0f, 34.0f)
          .clicked)
    app.start_revoke();
  form_status_line(app.profile.revoke_status);
}

}  // namespace

void stats_tab(App& app) {
  const auto s = snapshot(app.profile.stats_state);
  // Before the first load there is no data, so the default value stands in and the heading can
  // still be drawn.
  const AccountStats stats = s.data.value_or(AccountStats{});
  vspace(20.0f);
  {
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const Font big = font(Family::Proportional, 36);
    const std::string hours = hours_text(stats.total_playtime_seconds);
    const float h = text_size(big, hours).y;
    // The row is at least as high as the 30-point refresh button, so the button fits even if the
    // large text is lower than that.
    ImGui::Dummy(ImVec2(avail, std::max(h, 30.0f)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_text(dl, big, ImVec2(p.x + 28.0f, p.y), kLeftTop, to_imgui(ACCENT), hours);
    const float x = p.x + 28.0f + text_size(big, hours).x + 8.0f;
    paint_text(dl, font(Family::Proportional, 13), ImVec2(x, p.y + h * 0.5f), kLeftCenter, to_imgui(TEXT_MUTED),
               "часов в игре · всего");
    // The refresh button sits at the right end of the row, 28 from the edge.
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    // The button is placed by absolute position: 110 wide and 28 from the edge, so 600 available
    // points put it 462 from the left. Half the spare height centres it in the row.
    ImGui::SetCursorScreenPos(ImVec2(p.x + avail - 28.0f - 110.0f, p.y + (std::max(h, 30.0f) - 30.0f) * 0.5f));
    if (profile_ghost_button("Обновить", 110.0f, 30.0f).clicked) mark_stale(app.profile.stats_state);
    // Putting the cursor back makes the layout continue below the heading row, not below the
    // button.
    ImGui::SetCursorScreenPos(saved);
  }
  vspace(8.0f);
  hspace(28.0f);
  // Russian needs three plural forms, as in 1 сессия, 2 сессии, 5 сессий.
  text_line(russian_count(stats.total_sessions, "сессия", "сессии", "сессий") + " всего", 12.0f, TEXT_MUTED);
  vspace(20.0f);
  // The order of these branches matters: loading wins only while there are no rows, an error hides
  // rows from an earlier load, and the empty message needs a state that is neither loading nor
  // failed. A quiet reload keeps the cards.
  if (s.loading && stats.per_server.empty()) {
    loading_row(80.0f);
  } else if (s.error) {
    vspace(60.0f);
    centered_status_label(true, "Не удалось загрузить статистику: " + s.error_message.value_or(*s.error));
  } else if (stats.per_server.empty()) {
    vspace(60.0f);
    centered_status_label(false, "Сыграй первую сессию — статистика появится здесь");
  } else {
    // The 56 points are the 28-point margins on both sides. The width has to be read before
    // hspace, which moves the cursor and shrinks what is available.
    const float column = ImGui::GetContentRegionAvail().x - 56.0f;
    const std::int64_t now = unix_now(app);
    hspace(28.0f);
    // hspace indents only the line it is on. The group fixes its left edge at the current cursor,
    // so the second card starts at the same 28 points as the first.
    ImGui::BeginGroup();
    profile_card("top5", column, [&](float w) { top_servers_chart(w, stats.per_server); });
    vspace(14.0f);
    profile_card("per_server", column, [&](float w) { per_server_table(w, stats.per_server, now); });
    ImGui::EndGroup();
    vspace(32.0f);
  }
}

void wallet_tab(App& app) {
  vspace(24.0f);
  hspace(28.0f);
  ImGui::BeginGroup();
  balance_card(app.currency_balance);
  ImGui::EndGroup();
  vspace(24.0f);
  // Measured after the balance group has ended, when the cursor is back at the left edge of the
  // tab. The balance card took its own width from inside its group.
  const float column = ImGui::GetContentRegionAvail().x - 56.0f;
  hspace(28.0f);
  ImGui::BeginGroup();
  profile_card("topup", column, [&](float w) { topup_form(app, w); });
  vspace(14.0f);
  profile_card("history", column, [&](float w) { transactions_list(app, w); });
  ImGui::EndGroup();
  vspace(32.0f);
}

void security_tab(App& app) {
  vspace(20.0f);
  // As in the other tabs, the width is taken at the left edge, before the margin is added.
  const float column = ImGui::GetContentRegionAvail().x - 56.0f;
  hspace(28.0f);
  ImGui::BeginGroup();
  profile_card("email", column, [&](float w) { email_block(app, w); });
  vspace(14.0f);
  // The form ignores the width it is offered, since its fields and button have fixed widths.
  profile_card("password", column, [&](float) { password_form(app); });
  vspace(14.0f);
  profile_card("sessions", column, [&](float w) { sessions_list(app, w); });
  vspace(14.0f);
  hspace(4.0f);
  italic_line("Двухфакторная аутентификация будет добавлена в ближайших обновлениях.", 11.0f, TEXT_MUTED);
  ImGui::EndGroup();
  vspace(32.0f);
}

}  // namespace ozo::ui
