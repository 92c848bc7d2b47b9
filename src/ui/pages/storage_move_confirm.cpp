/*
 * Runs the confirmation as a modal dialog driven by two settings fields, the open flag and the
 * picked folder. While the flag is set, each frame opens the dialog, paints text and button at
 * offsets from its panel, closes it and only then acts on the click. Either answer clears the
 * flag, so the dialog is gone from the next frame.
 */
#include "ui/pages/storage_move_confirm.h"

#include "storage/storage_move.h"
#include "ui/kit/fonts.h"
#include "ui/kit/modal_dialog.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/settings_cards.h"

namespace ozo::ui {

namespace {

constexpr Color32 kMoveHover = Color32::hex(0x98CA71);

}  // namespace

void storage_move_confirm(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop,
                          StorageConfirmLayout* layout) {
  SettingsPage& s = app.settings;
  if (!s.storage_confirm) return;

  const ModalDialog d = begin_modal_dialog("##ozo-storage-confirm", area, ImVec2(240, 115), 190, backdrop);
  if (layout) *layout = {d.panel, d.cancel_button, d.action_button};
  // The path shown is the one storage_move_target derives from the picked folder, so the user
  // confirms the actual destination. A missing pick is passed on as an empty path.
  const std::filesystem::path target = storage_move_target(s.storage_target.value_or(std::filesystem::path()));
  ImDrawList* dl = d.draw_list;
  const ImVec2 c = d.centre;
  paint_text(dl, font(Family::InterSemiBold, 20), ImVec2(c.x, d.panel.Min.y + 34), kCenter, to_imgui(TEXT),
             "Сменить папку хранения");
  paint_text(dl, font(Family::Proportional, 12), ImVec2(c.x, d.panel.Min.y + 76), kCenter, to_imgui(TEXT_MUTED),
             "Все файлы лаунчера будут перенесены сюда:");
  paint_text(dl, font(Family::Monospace, 12), ImVec2(c.x, d.panel.Min.y + 100), kCenter, to_imgui(TEXT_BRIGHT),
             ellipsize_middle(path_display_text(target), 56));
  paint_text(dl, font(Family::Proportional, 11), ImVec2(c.x, d.panel.Min.y + 126), kCenter, to_imgui(TEXT_MUTED),
             "Данные не потеряются. После переноса нужен перезапуск.");
  add_rounded_rect(dl, {.rect = d.action_button, .radii = CornerRadii::same(10),
                        .fill = d.action.hovered ? kMoveHover : ACCENT});
  paint_text(dl, font(Family::InterSemiBold, 14), d.action_button.GetCenter(), kCenter, to_imgui(TEXT_ON_ACCENT),
             "Перенести");
  // Pairs with begin_modal_dialog and must run on every path past it; the clicks are already
  // stored in `d`, so they can be handled afterwards.
  end_modal_dialog();

  // Dismissal is tested first and also forgets the picked folder. Confirming leaves the folder
  // set, because start_storage_move receives no path as an argument; with no folder picked, the
  // dialog just closes.
  if (d.dismissed) {
    s.storage_confirm = false;
    s.storage_target.reset();
  } else if (d.action.clicked) {
    s.storage_confirm = false;
    if (s.storage_target) app.start_storage_move();
  }
}

}  // namespace ozo::ui
