/*
 * Builds a modal dialog as a borderless ImGui window covering the given area. begin_modal_dialog
 * opens the window and a focus trap, places the clickable rectangles, then paints the dimming, the
 * panel and the cancel button. The caller adds its content and the action button's look through
 * the returned draw list, and must then call end_modal_dialog to close both trap and window.
 */
#include "ui/kit/modal_dialog.h"

#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

Response clickable_at(const char* id, const ImRect& rect, float focus_rounding) {
  ImGui::SetCursorScreenPos(rect.Min);
  return allocate_clickable(id, rect.GetSize(), focus_rounding);
}

}  // namespace

ModalDialog begin_modal_dialog(const char* name, const ImRect& area, ImVec2 half_size, float button_width,
                               const std::optional<GlassBackdrop>& backdrop) {
  // Its own area on top, so that it takes the clicks before the columns.
  ImGui::SetNextWindowPos(area.Min);
  ImGui::SetNextWindowSize(area.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already read both values, so the dialog's content gets the normal style back.
  ImGui::PopStyleVar(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

  ModalDialog d;
  const ImVec2 c = area.GetCenter();
  d.centre = c;
  d.panel = ImRect(c.x - half_size.x, c.y - half_size.y, c.x + half_size.x, c.y + half_size.y);
  // With the centre at x 400 and buttons 120 wide, cancel spans 273..393 and action 407..527.
  d.cancel_button = ImRect(c.x - 7 - button_width, d.panel.Max.y - 60, c.x - 7, d.panel.Max.y - 20);
  d.action_button = ImRect(c.x + 7, d.panel.Max.y - 60, c.x + 7 + button_width, d.panel.Max.y - 20);

  // The first item under the pointer takes it: buttons, then the panel, then
  // the dimmed area.
  // Only the dialog's buttons take the keyboard while it is open.
  begin_focus_trap();
  const Response cancel = clickable_at("##cancel", d.cancel_button, 10.0f);
  d.action = clickable_at("##action", d.action_button, 10.0f);
  (void)clickable_at("##panel", d.panel, kNotFocusable);
  // The panel's item, whose response is dropped, absorbs clicks on the panel, so only those
  // outside it dismiss.
  const Response dim = clickable_at("##dim", area, kNotFocusable);
  d.dismissed = cancel.clicked || dim.clicked;

  // Painting follows the hit tests because the cancel button's fill depends on this frame's hover.
  ImDrawList* dl = d.draw_list = ImGui::GetWindowDrawList();
  dl->AddRectFilled(area.Min, area.Max, to_imgui(Color32::black_alpha(160)));
  paint_glass_panel(dl, d.panel, CornerRadii::same(16), backdrop, GLASS_CARD);
  paint_glass_panel(dl, d.cancel_button, CornerRadii::same(10), backdrop,
                    cancel.hovered ? GLASS_CARD_DEEP : GLASS_CARD);
  paint_text(dl, font(Family::InterSemiBold, 14), d.cancel_button.GetCenter(), kCenter, to_imgui(TEXT), "Отмена");
  return d;
}

void end_modal_dialog() {
  end_focus_trap();
  // ImGui needs an End for every Begin, even in the frame the dialog is dismissed.
  ImGui::End();
}

}  // namespace ozo::ui
