// Keyboard focus for the launcher's own widgets. ImGui 1.86 tabs only
// through text fields and activates buttons with Space alone, so every
// custom button and text field registers here as a stop in drawing order:
// Tab and Shift+Tab walk the stops of the frame, Enter activates the focused
// button as Space does, and the focused stop wears a ring while the keyboard
// leads (the ring hides as soon as the mouse is used).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/kit/colour.h"

namespace ozo::ui {

// After ItemAdd of the custom button `id` over `rect`: a Tab stop whose
// ring follows `rounding`. True when Enter activated it in this frame.
bool keyboard_button(ImGuiID id, const ImRect& rect, float rounding);

// After ImGui::InputText: the field just added is a Tab stop (it draws its
// own focus look).
void keyboard_text_field();

// A modal dialog's items: from begin to end only the dialog's stops count,
// and the focus moves into the dialog; stops added after it are ignored.
void begin_focus_trap();
void end_focus_trap();

// Stops added between these two are walked left to right, whichever is
// drawn first (a row drawn from its right end).
void begin_focus_row();
void end_focus_row();

// At the end of the frame, after every stop was added: Tab / Shift+Tab move
// the focus, and the focused stop's ring is drawn over its window.
void finish_keyboard_focus();

inline constexpr float kFocusRingGap = 3.0f;
inline constexpr float kFocusRingWidth = 2.0f;
// White with a dark edge outside it: it shows on the accent green of the
// Play button and on light pictures alike.
inline constexpr Color32 kFocusRing = Color32::hex(0xFFFFFF);
inline constexpr Color32 kFocusRingEdge = Color32::premultiplied(0, 0, 0, 200);
inline constexpr float kFocusRingEdgeWidth = 1.0f;

}  // namespace ozo::ui
