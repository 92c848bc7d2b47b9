// The launcher's own title bar on the borderless main window: a dark
// 36-point strip with the title, a zone that drags the window, and the
// minimise and close caption buttons. It only reports what the user did;
// WindowControls (window_controls.h) applies it to the native window.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/kit/colour.h"

namespace ozo::ui {

struct TitleBarAction {
  // A drag began on the drag zone in this frame; `grab` is where it was
  // pressed, in window coordinates (the point to keep under the pointer).
  bool drag_started = false;
  ImVec2 grab;
  bool minimise = false;
  // The close button: a close request, which the application turns into
  // hiding to the tray (or minimising without a tray).
  bool close = false;
};

// Draws the bar over the top of `window` (the window rectangle in points)
// in two foreground areas above every other window of the frame.
TitleBarAction draw_title_bar(const ImRect& window);

// One caption button at `rect` in the current ImGui window: true when it
// was clicked with the primary button (or activated) in this frame.
bool caption_button(const ImRect& rect, bool close, Color32 hover_colour);

inline constexpr float kTitleBarHeight = 36.0f;
inline constexpr float kCaptionButtonWidth = 44.0f;
inline constexpr float kCaptionButtonHeight = 32.0f;
inline constexpr float kCaptionButtonsWidth = 2 * kCaptionButtonWidth;
inline constexpr Color32 kCloseHover = Color32::hex(0xE05544);
inline constexpr const char* kTitleBarArea = "##ozo-title-bar";
inline constexpr const char* kCaptionButtonsArea = "##ozo-caption-buttons";

}  // namespace ozo::ui
