/*
 * Draws the two sign-in cards from top to bottom at the ImGui cursor and applies their clicks to
 * the App in the same frame. Each draw function opens a card, places the header, the fields, the
 * buttons and the message slot in that order, then closes it, and the pieces rely on the cursor
 * left by the one before. The button row reports through two flags, which the draw function turns
 * into a page change or a submit. While a form's busy flag is set, its fields and buttons are
 * passed as disabled and their clicks are dropped.
 */
#include "ui/pages/login.h"

#include <algorithm>

#include "ui/kit/fonts.h"
#include "ui/kit/login_widgets.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

constexpr float kCardInset = 26.0f;
constexpr std::string_view kBusyText = "Подключение…";

ImVec2 cursor() { return ImGui::GetCursorScreenPos(); }
void move_to(float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); }
// Only moves the cursor and lays out no item, so no ImGui item spacing is added on top of h.
void space(float h) {
  const ImVec2 p = cursor();
  move_to(p.x, p.y + h);
}

struct CardFrame {
  ImRect card;
  ImRect content;
};

// Paints the card and opens its clip rectangle and id scope; pair with
// end_card. The cursor starts at the content's top-left corner.
CardFrame begin_card(const char* id, const ImRect& area, ImVec2 size, const std::optional<GlassBackdrop>& backdrop) {
  CardFrame f;
  f.card = sign_in_card_rect(area, size);
  paint_glass_panel(ImGui::GetWindowDrawList(), f.card, CornerRadii::same(14), backdrop, GLASS_CARD);
  // The inset comes off all four sides: the 380 x 402 login card leaves a content box of 328 x
  // 350.
  f.content = ImRect(f.card.Min.x + kCardInset, f.card.Min.y + kCardInset, f.card.Max.x - kCardInset,
                     f.card.Max.y - kCardInset);
  // The clip is the card and not the content box, so a piece may reach into the inset but not past
  // the card's edge.
  ImGui::PushClipRect(f.card.Min, f.card.Max, true);
  // Both cards use the widget id "##retry"; the scope keeps the two apart.
  ImGui::PushID(id);
  move_to(f.content.Min.x, f.content.Min.y);
  return f;
}

void end_card() {
  // Both pushes of begin_card are undone here, so nothing between the two calls may return early.
  ImGui::PopID();
  ImGui::PopClipRect();
}

// The 76-high slot under the buttons: the error card (with "Повторить"
// while not busy), else the busy text, else nothing. True when "Повторить"
// was clicked.
bool message_slot(float width, const std::optional<std::string>& error, bool busy,
                  const std::optional<GlassBackdrop>& backdrop) {
  const ImVec2 p = cursor();
  const ImRect slot(p, ImVec2(p.x + width, p.y + kMessageSlotHeight));
  // Reserves the full slot in the layout even when nothing is drawn in it, so the card keeps its
  // arrangement when an error comes or goes.
  ImGui::Dummy(slot.GetSize());
  bool retry = false;
  if (error) {
    // An error takes precedence over the busy text. The busy test is repeated on the result, so a
    // click counts only when no job is running.
    retry = error_card("##retry", backdrop, slot, *error, !busy) && !busy;
  } else if (busy) {
    paint_text(ImGui::GetWindowDrawList(), font(Family::Proportional, 12), ImVec2(slot.Min.x, slot.Min.y + 2.0f),
               kLeftTop, to_imgui(TEXT_MUTED), kBusyText);
  }
  move_to(p.x, slot.Max.y);
  return retry;
}

// Two buttons side by side at the cursor; the cursor ends under them.
void button_row(float primary_width, float ghost_width, std::string_view primary, std::string_view ghost, bool enabled,
                bool& submit, bool& switch_card) {
  const ImVec2 p = cursor();
  // The flags are only ever raised here, so the caller must start them at false.
  if (login_primary_button(primary, primary_width, enabled).clicked && enabled) submit = true;
  // The first button has moved the cursor, so the second is placed from the saved p, on the same
  // line after a gap of 8.
  move_to(p.x + primary_width + 8.0f, p.y);
  if (login_ghost_button(ghost, ghost_width, enabled).clicked && enabled) switch_card = true;
  move_to(p.x, p.y + kLoginButtonHeight);
}

}  // namespace

// Half the size goes to each side of the centre: 380 x 402 in an area from (0, 0) to (1000, 600)
// gives (310, 99) to (690, 501). A card larger than its area sticks out equally on opposite sides,
// as nothing is clamped.
ImRect sign_in_card_rect(const ImRect& area, ImVec2 size) {
  const ImVec2 c = area.GetCenter();
  return ImRect(c.x - size.x * 0.5f, c.y - size.y * 0.5f, c.x + size.x * 0.5f, c.y + size.y * 0.5f);
}

void login_form(float width, std::string& username, std::string& password, bool& remember, bool enabled) {
  form_caption("Имя пользователя");
  form_text_field("login-username", username, "ozo_player", false, enabled, width);
  space(10);
  form_caption("Пароль");
  form_text_field("login-password", password, "••••••", true, enabled, width);
  space(12);
  remember_me_row(remember, enabled);
}

void remember_me_row(bool& remember, bool enabled) {
  const ImVec2 p = cursor();
  const Response box = allocate_clickable("##remember-me", ImVec2(16, 16));
  // Toggled before the painting below, so the box shows its new state in the frame of the click.
  // Only the 16 x 16 box is clickable, not the label beside it.
  if (box.clicked && enabled) remember = !remember;
  const ImRect r(p, ImVec2(p.x + 16, p.y + 16));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (remember) {
    add_rounded_rect(dl, {.rect = r, .radii = CornerRadii::same(4), .fill = ACCENT, .stroke_width = 1.0f, .stroke = ACCENT});
    const float cy = r.GetCenter().y;
    const ImVec2 tick[] = {ImVec2(r.Min.x + 4, cy + 1), ImVec2(r.Min.x + 7, r.Max.y - 4), ImVec2(r.Max.x - 3, r.Min.y + 4)};
    dl->AddPolyline(tick, 3, to_imgui(TEXT_ON_ACCENT), ImDrawFlags_None, 1.8f);
  } else {
    add_rounded_rect(dl, {.rect = r,
                          .radii = CornerRadii::same(4),
                          .fill = Color32::premultiplied(21, 22, 24, 192),
                          .stroke_width = 1.0f,
                          .stroke = GLASS_OUTLINE_HOVER});
  }
  paint_text(dl, font(Family::Proportional, 12), ImVec2(r.Max.x + 8, r.GetCenter().y), kLeftCenter,
             to_imgui(TEXT_MUTED), "Запомнить меня");
  move_to(p.x, r.Max.y);
}

void login_buttons(float width, bool busy, bool enabled, bool& submit, bool& switch_card) {
  // Two equal halves around the gap of 8: a width of 328 gives 160 each. The clamp keeps a width
  // below 8 from producing negative buttons.
  const float w = std::max(0.0f, (width - 8.0f) * 0.5f);
  button_row(w, w, busy ? "Вход…" : "Войти", "Регистрация", enabled, submit, switch_card);
}

void register_form(float width, RegisterForm& form, bool enabled) {
  form_caption("Имя пользователя");
  form_text_field("register-username", form.username, "3–16 символов, [a-zA-Z0-9_]", false, enabled, width);
  space(8);
  form_caption("Email (необязательно)");
  form_text_field("register-email", form.email, "name@example.com", false, enabled, width);
  space(8);
  form_caption("Пароль");
  form_text_field("register-password", form.password, "мин. 8 символов", true, enabled, width);
  space(8);
  form_caption("Повторите пароль");
  form_text_field("register-repeat", form.password_repeat, "повторите пароль", true, enabled, width);
}

void register_buttons(float width, bool busy, bool enabled, bool& submit, bool& switch_card) {
  // The longer label gets 64% of what the gap leaves: a width of 328 gives 204.8 and 115.2.
  const float w = width - 8.0f;
  const float primary = std::max(0.0f, 0.64f * w);
  button_row(primary, std::max(0.0f, w - primary), busy ? "Регистрация…" : "Зарегистрироваться", "Войти", enabled,
             submit, switch_card);
}

void open_register_card(App& app) {
  RegisterForm& reg = app.register_form;
  reg.username = app.login_form.username;
  reg.password = app.login_form.password;
  // The repeat starts empty so that the password copied above has to be confirmed by typing it
  // again.
  forget_secret(reg.password_repeat);
  reg.email.clear();
  reg.error.reset();
  reg.busy = false;
  app.page = Page::Register;
}

void back_to_login_card(App& app) {
  app.register_form.error.reset();
  // Opening the card again copies the password anew; until then the copy
  // and the repeat are kept nowhere.
  forget_secret(app.register_form.password);
  // The name, the e-mail and the busy flag can stay, because open_register_card overwrites or
  // clears them on the next visit.
  forget_secret(app.register_form.password_repeat);
  app.page = Page::Login;
}

void draw_login_page(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop) {
  LoginForm& form = app.login_form;
  const CardFrame f = begin_card("login-card", area, kLoginCardSize, backdrop);
  const float x = f.content.Min.x;
  const float w = f.content.GetWidth();

  brand_header(w);
  move_to(x, f.content.Min.y + 36.0f + 18.0f);
  // Read once, so the fields and the buttons agree for the whole frame even if a submit below
  // changes the flag.
  const bool enabled = !form.busy;
  login_form(w, form.username, form.password, form.remember, enabled);
  space(16);
  bool submit = false, switch_card = false;
  login_buttons(w, form.busy, enabled, submit, switch_card);
  // A page change wins over a submit. The rest of this card is still drawn after either one, which
  // also keeps begin_card and end_card paired.
  if (switch_card)
    open_register_card(app);
  else if (submit)
    submit_login(app, app.backend_base);
  space(10);
  // The slot reads the form after the buttons have acted. A retry submits whatever the fields hold
  // now, not the values of the failed attempt.
  if (message_slot(w, form.error, form.busy, backdrop)) submit_login(app, app.backend_base);
  end_card();
}

void draw_register_page(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop) {
  RegisterForm& form = app.register_form;
  const CardFrame f = begin_card("register-card", area, kRegisterCardSize, backdrop);
  const float x = f.content.Min.x;
  const float w = f.content.GetWidth();

  brand_header(w);
  move_to(x, f.content.Min.y + 36.0f + 14.0f);
  const bool enabled = !form.busy;
  register_form(w, form, enabled);
  space(16);
  bool submit = false, switch_card = false;
  register_buttons(w, form.busy, enabled, submit, switch_card);
  // This clears form.error before the slot below is drawn, so the old message is already gone in
  // the frame of the click.
  if (switch_card)
    back_to_login_card(app);
  else if (submit)
    submit_register(app, app.backend_base);
  space(8);
  if (message_slot(w, form.error, form.busy, backdrop)) submit_register(app, app.backend_base);
  end_card();
}

}  // namespace ozo::ui
