/*
 * Asks for confirmation of a full reinstall while `app.show_reinstall_dialog` is set.
 * begin_modal_dialog supplies the rectangles and button states, the body paints into them, and the
 * answer is acted on after end_modal_dialog. Either answer clears the flag, so the next frame
 * draws nothing.
 */
#include "ui/pages/reinstall_dialog.h"

#include "ui/kit/fonts.h"
#include "ui/kit/modal_dialog.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

constexpr Color32 kConfirmOutline = Color32::premultiplied(208, 106, 90, 192);
constexpr Color32 kConfirmLabel = Color32::hex(0xE08070);

}  // namespace

void reinstall_dialog(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop,
                      ReinstallDialogLayout* layout) {
  // Leaves before begin_modal_dialog, so no matching end is owed and `layout` keeps whatever the
  // caller had in it.
  if (!app.show_reinstall_dialog) return;

  const ModalDialog d = begin_modal_dialog("##ozo-reinstall-dialog", area, ImVec2(220, 100), 180, backdrop);
  if (layout) *layout = {d.panel, d.cancel_button, d.action_button};
  ImDrawList* dl = d.draw_list;
  const ImVec2 c = d.centre;
  paint_text(dl, font(Family::InterSemiBold, 20), ImVec2(c.x, d.panel.Min.y + 36), kCenter, to_imgui(TEXT),
             "Полная переустановка");
  paint_text(dl, font(Family::Proportional, 12), ImVec2(c.x, d.panel.Min.y + 84), kCenter, to_imgui(TEXT_MUTED),
             "Все файлы pack будут удалены и скачаны заново (1+ ГБ).");
  paint_text(dl, font(Family::Proportional, 12), ImVec2(c.x, d.panel.Min.y + 104), kCenter, to_imgui(TEXT_MUTED),
             "Worlds (миры) НЕ удаляются.");
  paint_glass_panel(dl, d.action_button, CornerRadii::same(10), backdrop,
                    d.action.hovered ? GLASS_CARD_DEEPEST : GLASS_CARD);
  // The outline sits 2 inside the button on every side; its radius of 8 is the button's 10 less
  // that inset, keeping the corners concentric.
  ImRect outline = d.action_button;
  outline.Expand(-2.0f);
  add_rounded_rect(dl, {.rect = outline, .radii = CornerRadii::same(8), .stroke_width = 1.0f, .stroke = kConfirmOutline});
  paint_text(dl, font(Family::InterSemiBold, 14), d.action_button.GetCenter(), kCenter, to_imgui(kConfirmLabel),
             "Переустановить");
  end_modal_dialog();

  // Dismissal is tested first: a frame reporting both it and a click closes without reinstalling.
  if (d.dismissed) {
    app.show_reinstall_dialog = false;
  } else if (d.action.clicked) {
    app.show_reinstall_dialog = false;
    app.reinstall_selected_instance();
  }
}

}  // namespace ozo::ui
