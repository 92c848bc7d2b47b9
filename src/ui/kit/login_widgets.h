// The pieces the sign-in cards are built from: brand header, form caption,
// text field, the two pill buttons and the error card of the message slot.
// Each allocates its rectangle at the cursor of the current ImGui window and
// paints into that window's draw list; only the buttons' hover values live
// on between frames (in `animate`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/kit/painters.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

// The mark with the product's initial, "OZO" and "launcher" under it;
// (max text width + 42) × 36, centred in `width` from the cursor.
void brand_header(float width);

// A muted 11-point label and 4 points of space under it.
void form_caption(std::string_view text);

// What a text field reports for this frame.
struct FieldResponse {
  bool hovered = false;
  bool focused = false;  // the edit holds the keyboard focus
  bool edited = false;   // the text changed in this frame
  ImRect rect;           // the whole field
  ImRect edit_rect;      // the text edit inside it
};

// A `width` × 38 field over `text`. `id` names the edit in the window's id
// stack. Disabled: the edit is drawn in the disabled look and takes no input.
FieldResponse form_text_field(std::string_view id, std::string& text, std::string_view hint, bool masked,
                              bool enabled, float width);

// ImGui keeps the text of the last active edit in its own buffers after the
// edit is left; once a masked field has lost the focus, overwrite them. Run
// by every field and once per frame by the main window.
void forget_closed_password_edit();

// Call right after the ImGui edit of a secret (a masked field): while it
// holds the focus, it becomes the edit that `forget_closed_password_edit`
// clears once it is left.
void note_secret_edit();

// width × 40 pills. They report the pointer; the caller counts a click only
// while the button is enabled.
Response login_primary_button(std::string_view label, float width, bool enabled);
Response login_ghost_button(std::string_view label, float width, bool enabled);

// The error card over `rect`, the message wrapped inside it (not cut to its
// height). With `retry`, a "Повторить" link at its bottom-right corner whose
// click returns true; it is keyed by `id` and follows the enabled state of
// the enclosing ImGui disabled block.
bool error_card(std::string_view id, const std::optional<GlassBackdrop>& backdrop, const ImRect& rect,
                std::string_view message, bool retry);

// Width the message of an error card wraps at.
float error_wrap_width(const ImRect& rect, bool retry);

inline constexpr std::string_view kLoginPrimarySalt = "login_primary";
inline constexpr std::string_view kLoginGhostSalt = "login_ghost";
inline constexpr float kFieldHeight = 38.0f;
inline constexpr float kLoginButtonHeight = 40.0f;

}  // namespace ozo::ui
