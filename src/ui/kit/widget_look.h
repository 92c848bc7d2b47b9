// The look of the toolkit's standard widgets per interaction state: corner
// rounding, outline, foreground and fill. ImGui 1.86 keeps one border colour
// and width for every state, so the hovered, pressed and open outlines are
// drawn here, over the widget, and `standard_button` draws its own.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/kit/colour.h"

namespace ozo::ui {

enum class WidgetState { NonInteractive, Inactive, Hovered, Active, Open };

struct WidgetVisuals {
  float rounding = 14.0f;
  float outline_width = 1.0f;
  Color32 outline;
  float fg_width = 1.0f;
  Color32 fg;  // text and glyphs
  Color32 fill;
};

WidgetVisuals widget_visuals(WidgetState state);

// Pressed wins over open, open over hovered.
WidgetState interaction_state(bool hovered, bool active, bool open);

// The state's outline along `rect` (inside it, as ImGui's own borders).
void paint_widget_outline(ImDrawList* dl, const ImRect& rect, WidgetState state);

// After a framed standard widget (text field, combo box, slider): its
// outline for the state it is in now, over the resting one ImGui drew.
void standard_item_outline(bool open = false);

// ImGui's button with the theme's button padding (16 x 8 points, at least
// 28 high), the state's fill, outline and text colour. True when clicked.
bool standard_button(const char* label, ImVec2 size = ImVec2(0, 0));

inline const ImVec2 kButtonPadding{16.0f, 8.0f};
inline constexpr float kInteractiveHeight = 28.0f;

}  // namespace ozo::ui
