/*
 * Shows a modal confirmation while the settings page's storage_confirm flag is set, and draws
 * nothing otherwise. Within a frame it first computes the rectangles, then registers them as
 * clickable items, then paints with the hover results, and acts on the clicks last. The answer
 * leaves through the App: the flag is cleared, and the chosen target is either dropped or used to
 * start the move.
 */
#include "ui/storage_move_confirm.h"

#include "ui/fonts.h"
#include "ui/settings_cards.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "update/storage_move.h"

namespace ozo::ui {

namespace {

constexpr Color32 kMoveHover = Color32::hex(0x98CA71);

// allocate_clickable works at the cursor, so the cursor is moved to the rectangle first.
Response clickable_at(const char* id, const ImRect& rect) {
  ImGui::SetCursorScreenPos(rect.Min);
  return allocate_clickable(id, rect.GetSize());
}

}  // namespace

// `layout` is optional and is written only while the dialog is open; after an early return it
// keeps its previous content.
void storage_move_confirm(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop,
                          StorageConfirmLayout* layout) {
  SettingsPage& s = app.settings;
  if (!s.storage_confirm) return;

  // Its own area on top, so that it takes the clicks before the columns.
  ImGui::SetNextWindowPos(area.Min);
  ImGui::SetNextWindowSize(area.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##ozo-storage-confirm", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already read both variables, so they are popped here and do not reach anything drawn
  // inside.
  ImGui::PopStyleVar(2);
  // Repeated in every frame the dialog is open, because another window may have been brought to
  // the front since.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

  const ImVec2 c = area.GetCenter();
  // The panel is 480 by 230 points around the centre, with two 190 by 40 buttons 14 points apart.
  // For a centre at (640, 378) it spans x 400 to 880 and y 263 to 493, and the buttons lie at y
  // 433 to 473.
  const ImRect panel(c.x - 240, c.y - 115, c.x + 240, c.y + 115);
  const ImRect cancel_rect(c.x - 197, panel.Max.y - 60, c.x - 7, panel.Max.y - 20);
  const ImRect move_rect(c.x + 7, panel.Max.y - 60, c.x + 197, panel.Max.y - 20);
  if (layout) *layout = {panel, cancel_rect, move_rect};

  // The first item under the pointer takes it: buttons, then the panel, then
  // the dimmed area.
  const Response cancel = clickable_at("##storage-cancel", cancel_rect);
  const Response move = clickable_at("##storage-move", move_rect);
  (void)clickable_at("##storage-panel", panel);
  const Response dim = clickable_at("##storage-dim", area);

  // The path shown is the one storage_move_target derives from the choice, not the chosen folder
  // as it stands.
  const std::filesystem::path target = storage_move_target(s.storage_target.value_or(std::filesystem::path()));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(area.Min, area.Max, to_imgui(Color32::black_alpha(160)));
  paint_glass_panel(dl, panel, CornerRadii::same(16), backdrop, GLASS_CARD);
  paint_text(dl, font(Family::InterSemiBold, 20), ImVec2(c.x, panel.Min.y + 34), kCenter, to_imgui(TEXT),
             "Сменить папку хранения");
  paint_text(dl, font(Family::Proportional, 12), ImVec2(c.x, panel.Min.y + 76), kCenter, to_imgui(TEXT_MUTED),
             "Все файлы лаунчера будут перенесены сюда:");
  paint_text(dl, font(Family::Monospace, 12), ImVec2(c.x, panel.Min.y + 100), kCenter, to_imgui(TEXT_BRIGHT),
             ellipsize_middle(path_display_text(target), 56));
  paint_text(dl, font(Family::Proportional, 11), ImVec2(c.x, panel.Min.y + 126), kCenter, to_imgui(TEXT_MUTED),
             "Данные не потеряются. После переноса нужен перезапуск.");
  paint_glass_panel(dl, cancel_rect, CornerRadii::same(10), backdrop, cancel.hovered ? GLASS_CARD_DEEP : GLASS_CARD);
  paint_text(dl, font(Family::InterSemiBold, 14), cancel_rect.GetCenter(), kCenter, to_imgui(TEXT), "Отмена");
  add_rounded_rect(dl, {.rect = move_rect, .radii = CornerRadii::same(10), .fill = move.hovered ? kMoveHover : ACCENT});
  paint_text(dl, font(Family::InterSemiBold, 14), move_rect.GetCenter(), kCenter, to_imgui(TEXT_ON_ACCENT),
             "Перенести");
  ImGui::End();

  // A click on the dimmed area counts as cancel. A click on the panel itself goes to the panel's
  // own item, whose response is ignored, so the dialog stays open.
  if (cancel.clicked || dim.clicked) {
    s.storage_confirm = false;
    s.storage_target.reset();
  } else if (move.clicked) {
    s.storage_confirm = false;
    // The target is left set here, unlike on cancel, since the call passes no path. With no target
    // the dialog just closes.
    if (s.storage_target) app.start_storage_move();
  }
}

}  // namespace ozo::ui
