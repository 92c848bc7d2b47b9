/*
 * Draws the launcher's own buttons, segments and tooltip on ImGui's internal item functions. A
 * clickable widget first calls allocate_clickable, which reserves the rectangle and reads mouse
 * and keyboard, then paints its shape and label from the Response. A Response with a zero-width
 * rect means the item was clipped, and painting stops there. The label serves as both id and text,
 * with the part after "##" cut off before drawing.
 */
#include "ui/kit/widgets.h"

#include <algorithm>

#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

constexpr float kHoverSeconds = 0.12f;

void paint_label(ImDrawList* dl, const ImRect& rect, Font f, Color32 colour, std::string_view label) {
  paint_text(dl, f, rect.GetCenter(), kCenter, to_imgui(colour), visible_label(label));
}

Response settings_button(std::string_view salt, std::string_view label, float width, float height, Color32 rest,
                         Color32 hover, std::optional<std::pair<Color32, Color32>> outline, Color32 text) {
  Response r = allocate_clickable(label, ImVec2(width, height));
  // Runs before the clipping check, so a button scrolled out of view, which reports no hover,
  // still fades back to rest. The fade takes 0.12 x 1.15 = 0.138 seconds. Its key is the full
  // label, so two buttons of one kind with the same label share a fade unless a "##" suffix
  // separates them.
  const float t = std::clamp(animate(animation_id(salt, label), r.hovered ? 1.0f : 0.0f, kHoverSeconds), 0.0f, 1.0f);
  if (r.rect.GetWidth() <= 0.0f) return r;  // clipped away
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // A radius of half the height makes both ends semicircles.
  RoundedRect shape{.rect = r.rect, .radii = CornerRadii::same(height * 0.5f), .fill = mix(rest, hover, t)};
  if (outline) {
    shape.stroke_width = 1.0f;
    shape.stroke = mix(outline->first, outline->second, t);
  }
  add_rounded_rect(dl, shape);
  paint_label(dl, r.rect, font(Family::Proportional, 13), text, label);
  return r;
}

}  // namespace

namespace {

// Holds its value until the next set_modal_dialog_open call, so the caller must also clear it once
// the dialog closes.
bool g_modal_dialog_open = false;

constexpr Color32 kTooltipFill = Color32::premultiplied(15, 17, 18, 246);
constexpr float kTooltipWrap = 320.0f;

}  // namespace

void set_modal_dialog_open(bool open) { g_modal_dialog_open = open; }

void glass_tooltip(std::string_view text, std::optional<ImVec2> at) {
  // Leaves before anything is pushed, so the style stacks stay balanced.
  if (g_modal_dialog_open || text.empty()) return;
  // Applies to the next window begun, so it has to stand before BeginTooltip.
  if (at) ImGui::SetNextWindowPos(*at);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 7.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 9.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, to_imgui_vec4(kTooltipFill));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imgui_vec4(GLASS_OUTLINE_HOVER));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(TEXT));
  ImGui::BeginTooltip();
  {
    // The scope restores the font before EndTooltip, while the tooltip is still the current
    // window.
    ScopedFont f(font(Family::Proportional, 12));
    ImGui::PushTextWrapPos(kTooltipWrap);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
  }
  ImGui::EndTooltip();
  // Both counts must match the pushes above: three colours and three variables.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

Response allocate_clickable(std::string_view id_label, ImVec2 size, float focus_rounding) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Response r;
  r.id = window->GetID(id_label.data(), id_label.data() + id_label.size());
  // Taken before ItemSize, which moves the cursor on.
  const ImRect bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  // Advances the layout even when the item is then clipped, so content size and scrolling do not
  // depend on what is visible.
  ImGui::ItemSize(size);
  // A clipped item returns its id with an empty rect and no interaction; callers test the width to
  // skip painting.
  if (!ImGui::ItemAdd(bb, r.id)) return Response{.id = r.id};
  bool hovered = false, held = false;
  r.clicked = ImGui::ButtonBehavior(bb, r.id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
  if (focus_rounding != kNotFocusable) {
    // Any negative value other than kNotFocusable selects the automatic rounding: a height of 28
    // gives 14, a height of 20 gives 10.
    const float rounding = focus_rounding >= 0.0f ? focus_rounding : std::min(14.0f, size.y * 0.5f);
    if (keyboard_button(r.id, bb, rounding)) r.clicked = true;
  }
  r.hovered = hovered;
  r.pressed = held;
  r.rect = bb;
  return r;
}

Response themed_button(std::string_view label, const std::optional<GlassBackdrop>& backdrop, float width,
                       float height) {
  Response r = allocate_clickable(label, ImVec2(width, height));
  if (r.rect.GetWidth() <= 0.0f) return r;
  // Pressed is tested first because a held button is usually hovered too.
  const GlassStyle style = r.pressed ? GLASS_BUTTON_PRESSED : r.hovered ? GLASS_BUTTON_HOVER : GLASS_BUTTON_REST;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_glass_panel(dl, r.rect, CornerRadii::same(14.0f), backdrop, style);
  paint_label(dl, r.rect, font(Family::InterSemiBold, 15), TEXT, label);
  return r;
}

Response settings_primary_button(std::string_view label, float width, float height) {
  return settings_button(kSettingsPrimarySalt, label, width, height, ACCENT, ACCENT_HOVER, std::nullopt, TEXT_DARK);
}

Response settings_ghost_button(std::string_view label, float width, float height) {
  return settings_button(kSettingsGhostSalt, label, width, height, CHIP_FILL, CHIP_FILL_HOVER,
                         std::pair{GLASS_OUTLINE, GLASS_OUTLINE_HOVER}, TEXT_BRIGHT);
}

// Without "##", find returns npos and the whole label is kept. "Play##main" shows "Play", and a
// label starting with "##" shows nothing.
std::string_view visible_label(std::string_view label) { return label.substr(0, label.find("##")); }

ImGuiID outside_id(std::string_view tag, std::string_view text) {
  // The tag is hashed on the window's id stack and seeds the hash of the text, so equal texts
  // under different tags get different ids.
  const ImGuiID seed = ImGui::GetCurrentWindow()->GetID(tag.data(), tag.data() + tag.size());
  const ImGuiID id = ImHashData(text.data(), text.size(), seed);
  // ItemAdd does not mark an id alive; without it a press held across frames is dropped.
  ImGui::KeepAliveID(id);
  return id;
}

float segment_width(std::string_view label) {
  const std::string_view shown = visible_label(label);
  // Counts code points and not bytes, so non-Latin labels are not made too wide. Thirteen
  // characters give 119, raised to 120; twenty give 168.
  const int n = ImTextCountCharsFromUtf8(shown.data(), shown.data() + shown.size());
  return std::max(7.0f * static_cast<float>(n) + 28.0f, 120.0f);
}

bool segmented_selector(std::string_view label, bool selected) {
  Response r = allocate_clickable(label, ImVec2(segment_width(label), 28.0f));
  if (r.rect.GetWidth() <= 0.0f) return r.clicked;
  // Selection wins over hover, so a selected segment does not change under the pointer.
  const Color32 fill = selected ? SELECTED_SEGMENT_FILL : r.hovered ? CHIP_FILL_HOVER : CHIP_FILL;
  const Color32 outline = selected ? ACCENT : GLASS_OUTLINE;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  add_rounded_rect(dl, {.rect = r.rect, .radii = CornerRadii::same(14.0f), .fill = fill, .stroke_width = 1.0f,
                        .stroke = outline});
  paint_label(dl, r.rect, font(Family::Proportional, 11), selected ? TEXT_BRIGHT : TEXT_MUTED, label);
  return r.clicked;
}

}  // namespace ozo::ui
