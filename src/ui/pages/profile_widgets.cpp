/*
 * Draws the small widgets of the profile screen in ImGui's immediate mode: each one reserves its
 * room in the layout, then paints into the window's draw list at the position saved beforehand.
 * Both button styles go through pill_button, which handles clicks, the hover fade and the
 * painting. Two static maps remember where buttons and text fields were last drawn, and the lookup
 * functions read them. profile_card runs its content callback first and paints the frame
 * afterwards, behind it, because the height is known only then.
 */
#include "ui/pages/profile_widgets.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "ui/kit/context.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

// 0.138 s as written, before the theme's stretch.
constexpr float kButtonHoverSeconds = 0.12f;
// Slant of sheared text: 12 degrees.
constexpr float kItalicShear = 0.2126f;

// The map lives as long as the program, and entries are overwritten but not erased, so a button
// that is no longer drawn still reports its last place. std::less<> allows lookups by string_view
// without building a string.
std::map<std::string, ImRect, std::less<>>& button_rects() {
  static std::map<std::string, ImRect, std::less<>> rects;
  return rects;
}

std::map<std::string, ImRect, std::less<>>& field_rects() {
  static std::map<std::string, ImRect, std::less<>> rects;
  return rects;
}

Response pill_button(std::string_view salt, std::string_view label, float width, float height, Color32 rest,
                     Color32 hover, bool outline, Color32 text, float text_size) {
  // The label is also the widget's id and the key of its animation and rectangle. A button that
  // changes its text while busy thus counts as a different one, and two alike in one place would
  // collide.
  Response r = allocate_clickable(label, ImVec2(width, height));
  const float t = std::clamp(animate(animation_id(salt, label), r.hovered ? 1.0f : 0.0f, kButtonHoverSeconds), 0.0f, 1.0f);
  // A response without width is returned before anything is recorded or painted, so the map keeps
  // the last rectangle that had a size.
  if (r.rect.GetWidth() <= 0.0f) return r;
  button_rects().insert_or_assign(std::string(label), r.rect);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  RoundedRect shape{.rect = r.rect, .radii = CornerRadii::same(height * 0.5f), .fill = mix(rest, hover, t)};
  if (outline) {
    shape.stroke_width = 1.0f;
    shape.stroke = mix(GLASS_OUTLINE, GLASS_OUTLINE_HOVER, t);
  }
  add_rounded_rect(dl, shape);
  paint_text(dl, font(Family::Proportional, text_size), r.rect.GetCenter(), kCenter, to_imgui(text), label);
  return r;
}

}  // namespace

Response profile_primary_button(std::string_view label, float width, float height) {
  return pill_button("profile_primary", label, width, height, ACCENT, ACCENT_HOVER, false, TEXT_DARK, 13.0f);
}

Response profile_ghost_button(std::string_view label, float width, float height) {
  return pill_button("profile_ghost", label, width, height, CHIP_FILL, CHIP_FILL_HOVER, true, TEXT_BRIGHT, 12.0f);
}

void loading_dots(ImVec2 centre, float spacing) {
  const float p = static_cast<float>(ImGui::GetTime()) * 3.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int k = 0; k < 3; ++k) {
    // The sine is moved to the range 0 to 1 and held at 0.2 or more, so no dot vanishes. A phase
    // step of 0.6 makes the pulse travel: at time 0 the factors are 0.5, about 0.78 and about
    // 0.97.
    const float f = std::min(1.0f, std::max(0.2f, 0.5f * std::sin(p + 0.6f * static_cast<float>(k)) + 0.5f));
    // All four channels are scaled together because the colour is premultiplied; a factor of 0.5
    // gives (53, 56, 58, 127).
    auto scale = [f](int c) { return static_cast<std::uint8_t>(std::clamp(static_cast<float>(c) * f, 0.0f, 255.0f)); };
    const Color32 dot = Color32::premultiplied(scale(107), scale(113), scale(117), scale(255));
    dl->AddCircleFilled(ImVec2(centre.x + static_cast<float>(k - 1) * spacing, centre.y), spacing / 4.0f, to_imgui(dot), 16);
  }
  // Keep the dots moving while nothing else asks for frames.
  request_repaint_after(kSpinnerFrameSeconds);
}

void loading_row(float space_above) {
  vspace(space_above);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(w, 40.0f));
  loading_dots(ImVec2(pos.x + w * 0.5f, pos.y + 20.0f), 14.0f);
}

void vspace(float height) {
  // A height of zero or less adds no item at all; even an empty Dummy would still add the style's
  // item spacing.
  if (height <= 0.0f) return;
  ImGui::Dummy(ImVec2(0.0f, height));
}

void hspace(float width) {
  ImGui::Dummy(ImVec2(width, 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
}

void text_line(std::string_view text, float size, Color32 colour, Family family) {
  const Font f = font(family, size);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(text_size(f, text));
  paint_text(ImGui::GetWindowDrawList(), f, pos, kLeftTop, to_imgui(colour), text);
}

void paint_italic_text(ImDrawList* dl, Font f, ImVec2 pos, ImU32 colour, std::string_view text) {
  // Vertices added from this index on belong to the text, so the shear leaves alone what was
  // painted earlier into the same list.
  const int first = dl->VtxBuffer.Size;
  paint_text(dl, f, pos, kLeftTop, colour, text);
  const float baseline = pos.y + f.size * 0.8f;
  for (int i = first; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    // Points above the baseline, taken as 0.8 of the font size, move right and points below it
    // move left. A vertex 8 points above moves by about 1.7.
    v.pos.x += (baseline - v.pos.y) * kItalicShear;
  }
}

void italic_line(std::string_view text, float size, Color32 colour) {
  const Font f = font(Family::Proportional, size);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(text_size(f, text));
  paint_italic_text(ImGui::GetWindowDrawList(), f, pos, to_imgui(colour), text);
}

void profile_card(std::string_view id, float width, const std::function<void(float)>& content) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The content goes to the upper channel and the frame later to the lower one, so the merge puts
  // the frame behind. ImGui does not allow nested splits of one draw list, so the content must not
  // split this one.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 20.0f, start.y + 18.0f));
  ImGui::BeginGroup();
  content(std::max(0.0f, width - 40.0f));
  ImGui::EndGroup();
  // The group's bottom edge plus the lower margin: a card starting at 100 whose content ends at
  // 250 is 168 high.
  const float height = ImGui::GetItemRectMax().y - start.y + 18.0f;
  dl->ChannelsSetCurrent(0);
  add_rounded_rect(dl, RoundedRect{.rect = ImRect(start, ImVec2(start.x + width, start.y + height)),
                                   .radii = CornerRadii::same(12.0f),
                                   .fill = CHIP_FILL,
                                   .stroke_width = 1.0f,
                                   .stroke = GLASS_OUTLINE});
  dl->ChannelsMerge();
  // The cursor returns to the corner and one Dummy covers the whole card, so the layout counts the
  // margins too, not just the content.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, height));
  ImGui::PopID();
}

void form_status_line(const FormStatus& status) {
  if (status.kind == FormStatus::Kind::Idle) return;
  vspace(6.0f);
  const Color32 colour = status.kind == FormStatus::Kind::Busy   ? TEXT_MUTED
                         : status.kind == FormStatus::Kind::Done ? ACCENT
                                                                 : ERROR;
  text_line(status.text, 11.0f, colour);
}

std::optional<ImRect> profile_button_rect(std::string_view label) {
  auto it = button_rects().find(label);
  if (it == button_rects().end()) return std::nullopt;
  return it->second;
}

std::optional<ImRect> profile_field_rect(std::string_view id) {
  auto it = field_rects().find(id);
  if (it == field_rects().end()) return std::nullopt;
  return it->second;
}

void note_profile_field_rect(std::string_view id, const ImRect& rect) {
  field_rects().insert_or_assign(std::string(id), rect);
}

// The copy adds the terminating zero that ImGui expects and a string_view does not promise.
void copy_to_clipboard(std::string_view text) { ImGui::SetClipboardText(std::string(text).c_str()); }

}  // namespace ozo::ui
