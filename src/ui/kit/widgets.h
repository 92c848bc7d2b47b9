// The theme's small widgets: glass button, the settings screen's primary and
// ghost buttons and one segment of a segmented choice. Each allocates an
// exact-size rectangle at the cursor of the current ImGui window, keyed by
// its label in ImGui's id stack (text after "##" is not shown). Labels are
// the launcher's own texts; outside text never goes into one.
#pragma once

#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/kit/painters.h"

namespace ozo::ui {

// The pointer interaction of one widget in this frame.
struct Response {
  bool hovered = false;  // the pointer is over it
  bool pressed = false;  // the primary button went down on it and is still held
  bool clicked = false;  // released over it, or activated from the keyboard
  ImRect rect;
  ImGuiID id = 0;
};

// Focus ring rounding of allocate_clickable: the smaller of 14 and half the
// height, or no keyboard stop at all (areas that only catch clicks).
inline constexpr float kAutoFocusRounding = -1.0f;
inline constexpr float kNotFocusable = -2.0f;

// An exact-size click-sensing rectangle at the cursor; a keyboard stop that
// Enter and Space activate (ui/kit/focus.h).
Response allocate_clickable(std::string_view id_label, ImVec2 size, float focus_rounding = kAutoFocusRounding);

Response themed_button(std::string_view label, const std::optional<GlassBackdrop>& backdrop, float width,
                       float height);
Response settings_primary_button(std::string_view label, float width, float height);
Response settings_ghost_button(std::string_view label, float width, float height);
// One segment; true when clicked in this frame (also when already selected).
bool segmented_selector(std::string_view label, bool selected);

// The shown part of one of our own widget labels: what comes before "##".
std::string_view visible_label(std::string_view label);

// The id of an item named by outside text (an instance id): the text is
// hashed as plain bytes, so "##" or "###" in it neither cut nor reset it.
ImGuiID outside_id(std::string_view tag, std::string_view text);

// Width of a segment: 7 points per character (code point) plus 28, at least 120.
float segment_width(std::string_view label);

// The launcher's tooltip: opaque dark glass with padding, the text wrapped
// at 320 points, beside the pointer or with its top-left corner at `at`.
// Nothing is shown while a modal dialog is open.
void glass_tooltip(std::string_view text, std::optional<ImVec2> at = std::nullopt);
// Set once per frame before the pages are drawn: a dialog lies over them.
void set_modal_dialog_open(bool open);

// Salts of the settings buttons' hover animations.
inline constexpr std::string_view kSettingsPrimarySalt = "settings_primary";
inline constexpr std::string_view kSettingsGhostSalt = "settings_ghost";

}  // namespace ozo::ui
