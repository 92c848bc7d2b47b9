/*
 * Reduces a widget's interaction to one state, looks up that state's colours and widths, and draws
 * the outline over what ImGui has already painted. The hover and press flags come from ImGui's
 * last item, so standard_item_outline must directly follow the widget it outlines, before another
 * item is submitted.
 */
#include "ui/kit/widget_look.h"

#include <algorithm>

#include "ui/kit/focus.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

// Values stand in field order: rounding, outline width and colour, foreground width and colour,
// fill. Open shares the accent outline and fill of Active but keeps the thin line and plain text.
WidgetVisuals widget_visuals(WidgetState state) {
  constexpr Color32 kRest = Color32::premultiplied(255, 255, 255, 6);
  constexpr Color32 kHover = Color32::premultiplied(255, 255, 255, 15);
  constexpr Color32 kActive = Color32::premultiplied(15, 22, 11, 31);
  switch (state) {
    case WidgetState::NonInteractive: return {14.0f, 1.0f, GLASS_OUTLINE, 1.0f, TEXT, TRANSPARENT};
    case WidgetState::Inactive: return {14.0f, 1.0f, GLASS_OUTLINE, 1.0f, TEXT, kRest};
    case WidgetState::Hovered: return {14.0f, 1.2f, GLASS_OUTLINE_HOVER, 1.2f, TEXT, kHover};
    case WidgetState::Active: return {14.0f, 1.5f, ACCENT, 1.5f, ACCENT, kActive};
    case WidgetState::Open: return {14.0f, 1.0f, ACCENT, 1.0f, TEXT, kActive};
  }
  // Reached only by a value outside the enum, which gets the struct's defaults.
  return {};
}

WidgetState interaction_state(bool hovered, bool active, bool open) {
  if (active) return WidgetState::Active;
  if (open) return WidgetState::Open;
  if (hovered) return WidgetState::Hovered;
  return WidgetState::Inactive;
}

void paint_widget_outline(ImDrawList* dl, const ImRect& rect, WidgetState state) {
  const WidgetVisuals v = widget_visuals(state);
  add_rounded_rect(dl, {.rect = rect, .radii = CornerRadii::same(v.rounding), .stroke_width = v.outline_width,
                        .stroke = v.outline});
}

void standard_item_outline(bool open) {
  const WidgetState state = interaction_state(ImGui::IsItemHovered(), ImGui::IsItemActive(), open);
  if (state == WidgetState::Inactive) return;  // ImGui drew the resting outline
  const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  paint_widget_outline(ImGui::GetWindowDrawList(), r, state);
}

bool standard_button(const char* label, ImVec2 size) {
  // Hashes the label on the same id stack as the ImGui::Button below, so this is the button's id
  // before the button exists in this frame.
  const ImGuiID id = ImGui::GetID(label);
  // The state of the previous frame chooses the text colour; the outline
  // below follows this frame's.
  const bool was_active = ImGui::GetActiveID() == id;
  const float text_h = ImGui::GetFontSize();
  // A height of zero or less means automatic: a 14-point font gives 14 + 16 = 30, while an
  // 11-point font gives 27 and is raised to 28.
  if (size.y <= 0.0f) size.y = std::max(kInteractiveHeight, text_h + 2.0f * kButtonPadding.y);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kButtonPadding);
  // Turns off ImGui's own border, since the outline for every state is painted at the end.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(widget_visuals(was_active ? WidgetState::Active
                                                                                : WidgetState::Inactive).fg));
  bool clicked = ImGui::Button(label, size);
  // Uses the item just submitted, so it must come right after the button. The |= keeps a mouse
  // click when no key was pressed.
  clicked |= keyboard_button(ImGui::GetItemID(), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                             widget_visuals(WidgetState::Inactive).rounding);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  const WidgetState state = interaction_state(ImGui::IsItemHovered(), ImGui::IsItemActive(), false);
  paint_widget_outline(ImGui::GetWindowDrawList(), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), state);
  return clicked;
}

}  // namespace ozo::ui
