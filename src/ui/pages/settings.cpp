/*
 * Lays out the settings screen and acts on its two buttons. settings_page syncs the edits with the
 * current project, opens the scroll area and lets settings_screen stack the cards, whose blocks
 * change app.settings directly. settings_actions only reports clicks through flags; the screen
 * turns them into a save or a page change after the row is drawn.
 */
#include "ui/pages/settings.h"

#include <algorithm>
#include <string>

#include "storage/storage_move.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/settings_cards.h"

namespace ozo::ui {

namespace {

constexpr float kSideInset = 28.0f;
constexpr float kSavedSeconds = 1.6f;

std::string project_caption(const App& app) {
  const InstanceInfo* project = app.find_selected_instance();
  if (!project) return "—";
  return project->name.empty() ? project->id : project->name;
}

void settings_screen(App& app, SettingsPageLayout* layout) {
  settings_space(24);
  settings_label(font(Family::Proportional, 22), TEXT_BRIGHT, "Настройки");
  settings_label(font(Family::Proportional, 12), TEXT_MUTED, "для проекта «" + project_caption(app) + "»");
  settings_space(24);

  app.settings_skin_upkeep();
  settings_card("СКИН", [&](float) { settings_skin_block(app, layout); });
  settings_space(16);
  settings_card("ПАМЯТЬ", [&](float width) {
    settings_memory_block(width, app.settings.min_ram_gb, app.settings.max_ram_gb, layout);
  });
  settings_space(16);
  settings_card("КАНАЛ ОБНОВЛЕНИЙ", [&](float) { settings_channel_block(app.settings.channel); });
  settings_space(16);

  const std::filesystem::path root = app.storage_root_in_use();
  settings_card("ХРАНИЛИЩЕ", [&](float) { settings_storage_block(app, root, layout); });
  settings_space(16);
  settings_card("ИНФОРМАЦИЯ", [&](float) { settings_info_block(app); });
  settings_space(20);

  bool save = false;
  bool back = false;
  settings_actions(save, back, app.settings.saved_timer, app.settings.save_error, layout);
  if (save) app.save_settings();
  // Unsaved edits are not undone here. Without a session there is no home page to return to, so
  // the login page opens.
  if (back) app.page = app.session ? Page::Home : Page::Login;
  settings_space(20);
}

}  // namespace

Color32 saved_label_colour(float t) {
  // Holds full strength above 1.6 seconds, then fades in a straight line. At t = 0.8, a is 127 and
  // the colour is (65, 90, 45, 127); the channels shrink along with a because the colour is
  // premultiplied.
  const int a = static_cast<int>(255.0f * std::min(std::max(t, 0.0f), kSavedSeconds) / kSavedSeconds);
  return Color32::premultiplied(static_cast<std::uint8_t>(131 * a / 255), static_cast<std::uint8_t>(182 * a / 255),
                                static_cast<std::uint8_t>(92 * a / 255), static_cast<std::uint8_t>(a));
}

void settings_actions(bool& save_pressed, bool& back_pressed, const std::optional<float>& saved_timer,
                      const std::optional<std::string>& save_error, SettingsPageLayout* layout) {
  const Response save = settings_primary_button("Сохранить", 140, 40);
  ImGui::SameLine(0, 10);
  const Response back = settings_ghost_button("Назад", 120, 40);
  if (layout) {
    layout->save_button = save.rect;
    layout->back_button = back.rect;
  }
  save_pressed = save.clicked;
  back_pressed = back.clicked;

  auto beside = [&](float size, Color32 colour, const std::string& text, bool wrap = false) {
    const Font f = font(Family::Proportional, size);
    ImGui::SameLine(0, 14);
    // Centred on the buttons' row.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (40.0f - text_size(f, text).y) * 0.5f);
    if (wrap) settings_wrapped_label(f, colour, text);
    else settings_label(f, colour, text);
  };
  // The confirmation wins if both are set; the error then shows once the timer is gone.
  if (saved_timer)
    beside(13, saved_label_colour(*saved_timer), "✓ Сохранено");
  else if (save_error)
    beside(11, ERROR, *save_error, true);
}

void settings_page(App& app, const ImRect& region, SettingsPageLayout* layout) {
  app.sync_settings_project();
  const ImRect inner(region.Min.x + kSideInset, region.Min.y, region.Max.x - kSideInset, region.Max.y);
  ImGui::SetCursorScreenPos(inner.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // With no item spacing, the gaps come only from settings_space and the explicit SameLine
  // distances.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  // ImGui reads a child size of zero or less as "use the remaining space", hence the floor of 1.
  const ImVec2 size(std::max(inner.GetWidth(), 1.0f), std::max(inner.GetHeight(), 1.0f));
  if (ImGui::BeginChild("child", size, false, ImGuiWindowFlags_NoBackground)) settings_screen(app, layout);
  // ImGui requires EndChild even when BeginChild returned false.
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
}

}  // namespace ozo::ui
