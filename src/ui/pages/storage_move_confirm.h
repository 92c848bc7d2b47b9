// The modal dialog that confirms moving the launcher's folder to the picked
// place and starts the move. Drawn over the content area, after the pages.
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/painters.h"

namespace ozo::ui {

// Where the dialog's buttons were in the last frame (tests click them).
struct StorageConfirmLayout {
  ImRect panel;
  ImRect cancel_button;
  ImRect move_button;
};

// Draws the dialog while app.settings.storage_confirm is set and handles its
// clicks: the dimmed area and "Отмена" forget the picked folder,
// "Перенести" starts the move.
void storage_move_confirm(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop,
                          StorageConfirmLayout* layout = nullptr);

}  // namespace ozo::ui
