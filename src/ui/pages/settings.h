// The settings page: one scrolling screen "Настройки" with the cards СКИН,
// ПАМЯТЬ, КАНАЛ ОБНОВЛЕНИЙ, ХРАНИЛИЩЕ and ИНФОРМАЦИЯ, then "Сохранить" and
// "Назад". Memory and channel are edits held in the App until "Сохранить";
// the skin and storage actions start their jobs at once.
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/colour.h"

namespace ozo::ui {

// Where the page put its controls in the last frame (tests click them).
struct SettingsPageLayout {
  ImRect save_button;
  ImRect back_button;
  ImRect min_slider;  // the 16-point input areas
  ImRect max_slider;
  ImRect skin_upload_button;
  ImRect skin_delete_button;  // empty while hidden
  ImRect browse_button;
  ImRect open_folder_button;
  ImRect restart_button;  // empty unless a move is done
};

// The page entry: reloads the sliders when the current project changed, then
// draws the screen in a scroll area 28 points in from both sides of `region`.
void settings_page(App& app, const ImRect& region, SettingsPageLayout* layout = nullptr);

// The button row. Sets the flags on a click in this frame and shows the
// confirmation while `saved_timer` runs, or why the last save failed.
void settings_actions(bool& save_pressed, bool& back_pressed, const std::optional<float>& saved_timer,
                      const std::optional<std::string>& save_error, SettingsPageLayout* layout = nullptr);

// The stored colour of "✓ Сохранено" with t seconds left: ACCENT scaled by
// a = 255 × clamp(t, 0, 1.6) / 1.6.
Color32 saved_label_colour(float t);

}  // namespace ozo::ui
