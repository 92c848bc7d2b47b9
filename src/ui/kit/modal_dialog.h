// The frame the launcher's confirmation dialogs share: their own area on top
// of the columns, the dimmed content area, a glass panel in its centre and
// two buttons along its bottom, "Отмена" on the left (drawn here) and the
// dialog's own action on the right (drawn by the dialog).
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/kit/painters.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

struct ModalDialog {
  ImDrawList* draw_list = nullptr;
  ImVec2 centre;
  ImRect panel;
  ImRect cancel_button;
  ImRect action_button;
  Response action;
  bool dismissed = false;  // "Отмена" or the dimmed area was clicked
};

// Opens the dialog's window named `name` over `area`, panel 2 × `half_size`
// around the centre, buttons `button_width` wide 60..20 points above the
// panel's bottom. Close it with end_modal_dialog().
ModalDialog begin_modal_dialog(const char* name, const ImRect& area, ImVec2 half_size, float button_width,
                               const std::optional<GlassBackdrop>& backdrop);
void end_modal_dialog();

}  // namespace ozo::ui
