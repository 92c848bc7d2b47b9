/*
 * Draws the modal that confirms a full reinstall for as long as app.show_reinstall_dialog is set,
 * and acts on its clicks. Geometry comes first, then the click areas from front to back, then the
 * painting, which needs the hover state those areas returned. Clicks are applied only after
 * ImGui::End: both ways out clear the flag, and confirming also starts the reinstall on the App.
 */
#include "ui/reinstall_dialog.h"

#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace ozo::ui {

namespace {

constexpr Color32 kConfirmOutline = Color32::premultiplied(208, 106, 90, 192);
constexpr Color32 kConfirmLabel = Color32::hex(0xE08070);

Response clickable_at(const char* id, const ImRect& rect) {
  ImGui::SetCursorScreenPos(rect.Min);
  return allocate_clickable(id, rect.GetSize());
}

}  // namespace

void reinstall_dialog(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop,
                      ReinstallDialogLayout* layout) {
  if (!app.show_reinstall_dialog) return;

  // Its own area on top, so that it takes the clicks before the columns.
  ImGui::SetNextWindowPos(area.Min);
  ImGui::SetNextWindowSize(area.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##ozo-reinstall-dialog", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already copied both values into the window, so they are popped here and do not reach
  // later windows.
  ImGui::PopStyleVar(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

  const ImVec2 c = area.GetCenter();
  // In a 1000 x 600 area at the origin the centre is (500, 300): the panel spans 280..720 by
  // 200..400, cancel 313..493 and confirm 507..687, both at y 340..380.
  const ImRect panel(c.x - 220, c.y - 100, c.x + 220, c.y + 100);
  const ImRect cancel_rect(c.x - 187, panel.Max.y - 60, c.x - 7, panel.Max.y - 20);
  const ImRect confirm_rect(c.x + 7, panel.Max.y - 60, c.x + 187, panel.Max.y - 20);
  // Filled on frames that show the dialog; a closed dialog returns earlier and leaves the caller's
  // struct as it was.
  if (layout) *layout = {panel, cancel_rect, confirm_rect};

  // The first item under the pointer takes it: buttons, then the panel, then
  // the dimmed area.
  const Response cancel = clickable_at("##reinstall-cancel", cancel_rect);
  const Response confirm = clickable_at("##reinstall-confirm", confirm_rect);
  (void)clickable_at("##reinstall-panel", panel);
  // This area also lies under the panel. The panel's own item, whose response is dropped, keeps a
  // click between the buttons from counting as a click outside and closing the dialog.
  const Response dim = clickable_at("##reinstall-dim", area);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(area.Min, area.Max, to_imgui(Color32::black_alpha(160)));
  paint_glass_panel(dl, panel, CornerRadii::same(16), backdrop, GLASS_CARD);
  paint_text(dl, font(Family::InterSemiBold, 20), ImVec2(c.x, panel.Min.y + 36), kCenter, to_imgui(TEXT),
             "Полная переустановка");
  paint_text(dl, font(Family::Proportional, 12), ImVec2(c.x, panel.Min.y + 84), kCenter, to_imgui(TEXT_MUTED),
             "Все файлы pack будут удалены и скачаны заново (1+ ГБ).");
  paint_text(dl, font(Family::Proportional, 12), ImVec2(c.x, panel.Min.y + 104), kCenter, to_imgui(TEXT_MUTED),
             "Worlds (миры) НЕ удаляются.");
  paint_glass_panel(dl, cancel_rect, CornerRadii::same(10), backdrop, cancel.hovered ? GLASS_CARD_DEEP : GLASS_CARD);
  paint_text(dl, font(Family::InterSemiBold, 14), cancel_rect.GetCenter(), kCenter, to_imgui(TEXT), "Отмена");
  paint_glass_panel(dl, confirm_rect, CornerRadii::same(10), backdrop,
                    confirm.hovered ? GLASS_CARD_DEEPEST : GLASS_CARD);
  // Two points inside the button on each side; the radius drops from 10 to 8 by the same amount,
  // so both curves keep one centre.
  ImRect outline = confirm_rect;
  outline.Expand(-2.0f);
  add_rounded_rect(dl, {.rect = outline, .radii = CornerRadii::same(8), .stroke_width = 1.0f, .stroke = kConfirmOutline});
  paint_text(dl, font(Family::InterSemiBold, 14), confirm_rect.GetCenter(), kCenter, to_imgui(kConfirmLabel),
             "Переустановить");
  ImGui::End();

  if (cancel.clicked || dim.clicked) {
    app.show_reinstall_dialog = false;
  } else if (confirm.clicked) {
    app.show_reinstall_dialog = false;
    app.reinstall_selected_instance();
  }
}

}  // namespace ozo::ui
