// The skin card: model choice, the current skin, upload and delete.
#include <string>

#include "ui/pages/profile_widgets.h"
#include "ui/pages/settings_cards.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

Font proportional(float size) { return font(Family::Proportional, size); }

// Centres the caption on the 28-point selector row: a caption 14 points high moves down by (28 −
// 14) / 2 = 7. The selectors are compared and drawn in turn, so a click on the first has already
// changed `model` when the second is compared. A value other than "classic" or "slim" selects
// neither.
void skin_model_choice(std::string& model) {
  const Font caption = proportional(12);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (28.0f - text_size(caption, "Модель").y) * 0.5f);
  settings_label(caption, TEXT_MUTED, "Модель");
  ImGui::SameLine(0, 12);
  // SameLine returns to the caption's lowered height, so the same offset comes off again; without
  // this the selectors would sit lower than the top of the row.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - (28.0f - text_size(caption, "Модель").y) * 0.5f);
  if (segmented_selector("Классический (4px)", model == "classic")) model = "classic";
  ImGui::SameLine(0, 6);
  if (segmented_selector("Тонкие руки (3px)", model == "slim")) model = "slim";
}

}  // namespace

void settings_skin_block(App& app, SettingsPageLayout* layout) {
  SettingsPage& s = app.settings;
  skin_model_choice(s.skin_model);
  settings_space(14);
  if (s.current_skin)
    settings_label(proportional(12), TEXT_BRIGHT,
                   "Текущий скин: " + std::to_string(s.current_skin->width) + "×" +
                       std::to_string(s.current_skin->height) + " · " + s.skin_model);
  else
    settings_label(proportional(12), TEXT_MUTED, "Скин не загружен — игроки видят дефолтного Steve/Alex");
  settings_space(12);

  // Read once before the buttons, so an upload started by this frame's click changes the caption
  // and hides the delete button from the next frame on.
  const bool uploading = app.skin_upload_running();
  const Response upload = settings_primary_button(uploading ? "Загрузка…##skin-upload" : "Загрузить PNG##skin-upload",
                                                  160, 36);
  if (layout) layout->skin_upload_button = upload.rect;
  if (upload.clicked) app.start_skin_upload();
  if (s.current_skin && !uploading) {
    ImGui::SameLine(0, 8);
    const Response remove = settings_ghost_button("Удалить##skin-delete",
                                                  110, 36);
    if (layout) layout->skin_delete_button = remove.rect;
    if (remove.clicked) app.start_skin_delete();
  } else if (layout) {
    // With no delete button on screen its rectangle is emptied, so a layout kept between frames
    // does not report where the button used to be.
    layout->skin_delete_button = ImRect();
  }
  if (s.skin_status) {
    settings_space(8);
    settings_label(proportional(11), TEXT_MUTED, *s.skin_status);
  }
  settings_space(4);
  italic_line("Принимаются PNG 64×64 или 64×32, до 64KB", 10.0f, TEXT_MUTED);
}

}  // namespace ozo::ui
