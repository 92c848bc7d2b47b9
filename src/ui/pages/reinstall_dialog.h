// The modal dialog that confirms a full reinstall of the selected project.
// Drawn over the content area, after the pages.
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/painters.h"

namespace ozo::ui {

// Where the dialog's parts were in the last frame (tests click them).
struct ReinstallDialogLayout {
  ImRect panel;
  ImRect cancel_button;
  ImRect confirm_button;
};

// Draws the dialog while app.show_reinstall_dialog is set. The dimmed area
// and "Отмена" close it; "Переустановить" closes it and starts the
// reinstall; a click on the panel itself does nothing.
void reinstall_dialog(App& app, const ImRect& area, const std::optional<GlassBackdrop>& backdrop,
                      ReinstallDialogLayout* layout = nullptr);

}  // namespace ozo::ui
