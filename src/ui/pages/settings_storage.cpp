// The storage card: the current folder, the picker row, the move's progress
// and the restart after it.
#include <algorithm>
#include <string>

#include "ui/kit/painters.h"
#include "ui/pages/settings_cards.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

constexpr Color32 kDone = Color32::hex(0x79BD6A);

Font proportional(float size) { return font(Family::Proportional, size); }

// Drawing into the draw list does not move the layout cursor, so the Dummy reserves the 6 points
// and what follows lands below the bar. The position is taken before the Dummy, which moves the
// cursor on. A fraction of 0.25 on a 400-point track fills 100 points.
void progress_bar(float fraction) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::Dummy(ImVec2(width, 6.0f));
  const ImRect bar(top, ImVec2(top.x + width, top.y + 6.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  add_rounded_rect(dl, {.rect = bar, .radii = CornerRadii::same(3), .fill = CHIP_FILL_HOVER});
  // Keeps the fill inside the track for fractions outside 0..1; at zero no fill is drawn at all.
  const float f = std::clamp(fraction, 0.0f, 1.0f);
  if (f > 0.0f)
    add_rounded_rect(dl, {.rect = ImRect(bar.Min, ImVec2(bar.Min.x + width * f, bar.Max.y)),
                          .radii = CornerRadii::same(3),
                          .fill = ACCENT});
}

// Both buttons are drawn and their rectangles stored before either click is handled, so the layout
// is complete whatever the app calls do.
void storage_move_dialog(App& app, SettingsPageLayout* layout) {
  const Response browse = settings_primary_button("Обзор…", 150, 38);
  ImGui::SameLine(0, 10);
  const Response open = settings_ghost_button("Открыть папку", 150, 38);
  if (layout) {
    layout->browse_button = browse.rect;
    layout->open_folder_button = open.rect;
  }
  if (browse.clicked) app.pick_storage_folder();
  if (open.clicked) app.open_storage_folder();
}

}  // namespace

// Shows one of three states, tested in this order: move finished, move running, folder picker. The
// first two return early, so the picker cannot be used during a move or after one, and a finished
// move wins if both flags are set.
void settings_storage_block(App& app, const std::filesystem::path& root, SettingsPageLayout* layout) {
  const SettingsPage& s = app.settings;
  settings_label(proportional(12), TEXT_MUTED, "Текущая папка");
  settings_space(4);
  const std::string shown = path_display_text(root);
  // Only the drawn text is shortened to 64; the tooltip carries the full path. The hover test
  // refers to the last item, so it has to follow the label directly.
  settings_label(font(Family::Monospace, 12), TEXT_BRIGHT, ellipsize_middle(shown, 64));
  if (ImGui::IsItemHovered()) glass_tooltip(shown);
  settings_space(14);
  // Only the finished state draws the restart button, so its rectangle is emptied before the
  // states part ways.
  if (layout) layout->restart_button = ImRect();

  if (s.storage_done) {
    settings_label(proportional(13), kDone, "✓ Папка изменена — перезапустите лаунчер");
    settings_space(10);
    const Response restart = settings_primary_button("Перезапустить", 170, 38);
    if (layout) layout->restart_button = restart.rect;
    if (restart.clicked) app.restart_after_storage_move();
    if (s.restart_error) {
      settings_space(8);
      settings_wrapped_label(proportional(11), ERROR, *s.restart_error);
    }
    return;
  }
  if (s.storage_moving) {
    settings_label(proportional(13), ACCENT, "⟳ " + s.storage_status.value_or("Переносим…"));
    settings_space(8);
    progress_bar(s.storage_progress);
    // Progress changes without user input, so each frame of a running move asks for another;
    // otherwise the bar could stand still until the mouse moved. The context pointer may be null,
    // and then nothing is requested.
    if (app.gui_context) app.gui_context->request();
    return;
  }
  settings_label(proportional(11), TEXT_MUTED,
                 "Перенесёт все файлы лаунчера (game_data, runtime, бинарники) в новую папку без потерь.");
  settings_space(12);
  storage_move_dialog(app, layout);
  // The pick error and the move error are independent: each gets its own wrapped lines, and both
  // can show at once below the buttons.
  if (s.storage_pick_error) {
    settings_space(10);
    settings_wrapped_label(proportional(11), ERROR, *s.storage_pick_error);
  }
  if (s.storage_error) {
    settings_space(10);
    settings_wrapped_label(proportional(11), ERROR, "Не удалось перенести: " + *s.storage_error);
    settings_space(2);
    settings_label(proportional(11), TEXT_MUTED, "Данные остались на прежнем месте.");
  }
}

}  // namespace ozo::ui
