/*
 * Draws the ban screen for one frame and reports whether its button was activated; the caller acts
 * on that, nothing here ends the process. The reason goes through ban_reason_line first, because
 * the card has a fixed height and gives it a single row. The card is laid out around the centre of
 * the area.
 */
#include "ui/pages/access_denied.h"

#include <algorithm>

#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

constexpr Color32 kBackground = Color32::hex(0x0A0A0A);
constexpr Color32 kCard = Color32::hex(0x121212);
constexpr Color32 kBodyText = Color32::hex(0xEAEAEA);
constexpr Color32 kCaption = Color32::hex(0x9A9A9A);
constexpr Color32 kButtonHover = Color32::hex(0xDF734F);
constexpr std::size_t kReasonChars = 100;

}  // namespace

std::string ban_reason_line(std::string_view reason) {
  // Decoded to code points first, so the limit below counts characters and not bytes: a Cyrillic
  // letter is two bytes in UTF-8 but one character here.
  std::u32string chars = decode_utf8(reason);
  // The reason is the backend's answer body: keep it to the one line the
  // card has room for.
  for (char32_t& c : chars) {
    // Replaced one for one, so a CR LF pair leaves two blanks.
    if (c < 0x20 || c == 0x7F) c = U' ';
  }
  return shorten_chars(encode_utf8(chars), kReasonChars, kReasonChars);
}

AccessDeniedResult access_denied_screen(std::string_view reason, const ImRect& area) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const ImVec2 c = area.GetCenter();

  add_rounded_rect(dl, {.rect = area, .fill = kBackground});
  // Leaves 20 px free on both sides until the card reaches its full width: an area 400 wide gives
  // 360, one 1000 wide gives 480.
  const float w = std::min(area.GetWidth() - 40.0f, 480.0f);
  const float top = c.y - 130.0f, bottom = c.y + 130.0f;
  add_rounded_rect(dl, {.rect = ImRect(c.x - w / 2, top, c.x + w / 2, bottom),
                        .radii = CornerRadii::same(14),
                        .fill = kCard,
                        .stroke_width = 1.0f,
                        .stroke = DANGER});

  auto line = [&](std::string_view text, float size, Color32 colour, float y) {
    paint_text(dl, font(Family::Proportional, size), ImVec2(c.x, y), kCenter, to_imgui(colour), text);
  };
  line(kAccessDeniedTitle, 20, DANGER, top + 36);
  line(kAccessDeniedMessage, 13, kBodyText, top + 76);
  line(kAccessDeniedReasonLabel, 11, kCaption, top + 100);
  line(ban_reason_line(reason), 12, kBodyText, top + 122);

  ImRect button(c.x - 110, bottom - 40 - 19, c.x + 110, bottom - 40 + 19);
  // A button outside the clip rectangle collapses to an empty one, so it cannot take the mouse
  // where it is not visible.
  button.ClipWithFull(window->ClipRect);
  AccessDeniedResult result;
  const ImGuiID id = window->GetID("##ozo-access-denied-close");
  bool hovered = false, held = false;
  if (ImGui::ItemAdd(button, id)) {
    result.close_clicked = ImGui::ButtonBehavior(button, id, &hovered, &held);
    // `|=` does not short-circuit: keyboard_button also runs in the frame of a mouse click.
    result.close_clicked |= keyboard_button(id, button, button.GetHeight() * 0.5f);
  }
  add_rounded_rect(dl, {.rect = button, .radii = CornerRadii::same(999), .fill = hovered ? kButtonHover : DANGER});
  paint_text(dl, font(Family::Proportional, 13), button.GetCenter(), kCenter, to_imgui(TEXT_BRIGHT),
             kAccessDeniedClose);
  return result;
}

}  // namespace ozo::ui
