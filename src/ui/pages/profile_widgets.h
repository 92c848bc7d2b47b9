// The profile screen's small widgets: its two button styles, the loading
// dots, the card frame, labels (plain and italic), the status line of a
// form and the clipboard.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "account/profile_state.h"
#include "ui/kit/colour.h"
#include "ui/kit/fonts.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

// Pill buttons; the hover animates over 0.138 s (salts "profile_primary"
// and "profile_ghost"). No disabled look: callers check their own state.
Response profile_primary_button(std::string_view label, float width, float height);
Response profile_ghost_button(std::string_view label, float width, float height);

// Three pulsing dots around `centre`; asks for a repaint in 50 ms.
void loading_dots(ImVec2 centre, float spacing);
// `space_above`, then a 40-point strip of the available width with the dots.
void loading_row(float space_above);

// Vertical space in the current top-down layout.
void vspace(float height);
// Horizontal space in the current row; the next item follows on the line.
void hspace(float width);

// One line of text as a layout item.
void text_line(std::string_view text, float size, Color32 colour, Family family = Family::Proportional);
// The same, slanted: the glyphs are sheared, as no italic face is baked.
void italic_line(std::string_view text, float size, Color32 colour);
// Paints `text` slanted at `pos` (top-left) without taking layout room.
void paint_italic_text(ImDrawList* dl, Font f, ImVec2 pos, ImU32 colour, std::string_view text);

// The profile card: fill (13, 14, 15, 168), 1-point outline (5, 6, 7, 156),
// radius 12, inner margins 20 left and right and 18 top and bottom, `width`
// wide. The content gets its width (width − 40).
void profile_card(std::string_view id, float width, const std::function<void(float content_width)>& content);

// Nothing for Idle; else 6 points of space and the text at 11 points:
// grey for Busy, green for Done, the error colour for Failed.
void form_status_line(const FormStatus& status);

// Where the profile button with this label was drawn in the last frame
// (for tests that click it).
std::optional<ImRect> profile_button_rect(std::string_view label);
// The same for a text field, by its ImGui id.
std::optional<ImRect> profile_field_rect(std::string_view id);
void note_profile_field_rect(std::string_view id, const ImRect& rect);

// Puts `text` on the system clipboard: through the toolkit's clipboard
// functions, which the window wires to GLFW and a test may replace.
void copy_to_clipboard(std::string_view text);

}  // namespace ozo::ui
