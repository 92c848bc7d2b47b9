/*
 * Draws the pieces of a sign-in form in immediate mode: they reserve or take a rectangle, paint
 * into the window's draw list and report this frame's input to the caller. The text field lays
 * ImGui's own edit over a hand-painted frame, and the buttons blend their colours by an animated
 * hover value. Masked edits share g_secret_edit: note_secret_edit sets it while such an edit is
 * active, and forget_closed_password_edit uses it to find and wipe the text ImGui still holds once
 * the edit is left.
 */
#include "ui/kit/login_widgets.h"

#include <algorithm>
#include <cstring>

#include <imgui_stdlib.h>

#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

constexpr float kHoverSeconds = 0.12f;
constexpr Color32 kFieldFill = Color32::premultiplied(21, 22, 24, 192);
constexpr Color32 kDisabledPrimaryLabel = Color32::premultiplied(6, 20, 10, 153);
constexpr std::string_view kRetryLabel = "Повторить";

ImDrawList* draw_list() { return ImGui::GetWindowDrawList(); }

// The masked edit whose text ImGui's one edit state may still hold.
ImGuiID g_secret_edit = 0;

// Clears up to Capacity rather than Size, because an ImVector that shrinks keeps its allocation
// and the old elements stay in it. Does nothing when there is no buffer or `from` is at or past
// its end. T must be a plain type, since the bytes are overwritten directly.
template <class T>
void zero_from(ImVector<T>& v, int from) {
  if (v.Data && v.Capacity > from) std::memset(static_cast<void*>(v.Data + from), 0, sizeof(T) * (v.Capacity - from));
}

float hover_value(std::string_view salt, std::string_view label, bool hot) {
  return std::clamp(animate(animation_id(salt, label), hot ? 1.0f : 0.0f, kHoverSeconds), 0.0f, 1.0f);
}

}  // namespace

// There are three cases: the masked edit is still active and nothing happens; it was left but the
// state still carries its ID, so everything is wiped; or another edit has taken the state over, so
// only the bytes beyond that edit's text are wiped.
void forget_closed_password_edit() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g || g_secret_edit == 0) return;
  ImGuiInputTextState& st = g->InputTextState;
  // Both IDs are compared because ImGui leaves the state's ID in place after the edit loses focus;
  // only ActiveId shows that typing has ended.
  if (st.ID == g_secret_edit && g->ActiveId == g_secret_edit) return;  // still being typed into
  const bool ours = st.ID == g_secret_edit;
  // An edit that took the state over keeps its own text at the front; the
  // password's bytes behind it go.
  zero_from(st.TextW, ours ? 0 : st.CurLenW + 1);
  // The + 1 spares the terminator: with CurLenA 5, bytes 0 to 5 stay and wiping starts at 6.
  // InitialTextA needs no + 1, as its Size already counts the terminator.
  zero_from(st.TextA, ours ? 0 : st.CurLenA + 1);
  zero_from(st.InitialTextA, ours ? 0 : st.InitialTextA.Size);
  // The undo buffer stores characters that were deleted or replaced, so it can hold parts of the
  // password even after the text itself is gone.
  std::memset(st.Stb.undostate.undo_char, 0, sizeof st.Stb.undostate.undo_char);
  if (ours) {
    st.CurLenW = st.CurLenA = 0;
    // Without an ID the emptied state matches no edit, so focusing the field again starts from its
    // text instead of reusing these buffers.
    st.ID = 0;
  }
  g_secret_edit = 0;
}

void note_secret_edit() {
  if (ImGui::IsItemActive()) g_secret_edit = ImGui::GetItemID();
}

void brand_header(float width) {
  const Font word = font(Family::InterSemiBold, 20);
  const Font small = font(Family::Proportional, 10);
  const float w = std::max(text_size(word, "OZO").x, text_size(small, "launcher").x) + 42.0f;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 start = window->DC.CursorPos;
  // The 42 in `w` is the 30-point mark plus a 12-point gap. With width 300 and w 100 the header
  // starts 100 points in; when it is wider than `width`, it starts at the cursor instead of left
  // of it.
  const float x0 = start.x + std::max(0.0f, (width - w) * 0.5f);
  const ImRect rect(x0, start.y, x0 + w, start.y + 36.0f);
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::ItemSize(rect.GetSize());
  ImGui::ItemAdd(rect, 0);
  const float cy = rect.GetCenter().y;

  ImDrawList* dl = draw_list();
  const ImRect mark(x0, cy - 15.0f, x0 + 30.0f, cy + 15.0f);
  add_rounded_rect(dl, {.rect = mark, .radii = CornerRadii::same(7), .fill = ACCENT});
  paint_text(dl, font(Family::InterSemiBold, 18), mark.GetCenter(), kCenter, to_imgui(TEXT_ON_ACCENT), "O");
  paint_text(dl, word, ImVec2(x0 + 42.0f, cy - 6.0f), kLeftCenter, to_imgui(TEXT), "OZO");
  paint_text(dl, small, ImVec2(x0 + 42.0f, cy + 10.0f), kLeftCenter, to_imgui(TEXT_MUTED), "launcher");
}

void form_caption(std::string_view text) {
  const Font f = font(Family::Proportional, 11);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 size = text_size(f, text);
  paint_text(draw_list(), f, pos, kLeftTop, to_imgui(TEXT_MUTED), text);
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(size.x, size.y + 4.0f));
  // Dummy leaves the cursor lower by the style's item spacing; setting it again makes the gap
  // under the text exactly 4 points.
  ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + size.y + 4.0f));
}

FieldResponse form_text_field(std::string_view id, std::string& text, std::string_view hint, bool masked,
                              bool enabled, float width) {
  forget_closed_password_edit();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  FieldResponse out;
  out.rect = ImRect(pos, ImVec2(pos.x + width, pos.y + kFieldHeight));
  out.hovered = ImGui::IsMouseHoveringRect(out.rect.Min, out.rect.Max, true);

  ImDrawList* dl = draw_list();
  add_rounded_rect(dl, {.rect = out.rect,
                        .radii = CornerRadii::same(9),
                        .fill = kFieldFill,
                        .stroke_width = 1.0f,
                        .stroke = out.hovered ? GLASS_OUTLINE_HOVER : GLASS_OUTLINE});

  // The edit, framed by the field, sits in the field inset by 10 and 6,
  // centred in that inner height.
  const Font f = font(Family::Proportional, 13);
  const ImVec2 padding(4.0f, 2.0f);
  const ImRect inner(out.rect.Min.x + 10.0f, out.rect.Min.y + 6.0f, out.rect.Max.x - 10.0f, out.rect.Max.y - 6.0f);
  const float edit_height = f.size + 2.0f * padding.y;
  // With a 13-point font the edit is 17 high and the inner height is 26, so the edit starts 6 + 13
  // - 8.5 = 10.5 points below the field's top.
  ImGui::SetCursorScreenPos(ImVec2(inner.Min.x, inner.GetCenter().y - edit_height * 0.5f));

  const std::string label = "##" + std::string(id);
  // Must be computed from the same label and in the same window as the InputText below, or the
  // check for a disabled field would not recognise its own edit.
  const ImGuiID edit_id = window->GetID(label.c_str());
  // A field that turns disabled while it holds the focus gives it up, so
  // nothing typed afterwards reaches it.
  if (!enabled && ImGui::GetActiveID() == edit_id) ImGui::ClearActiveID();
  {
    ScopedFont scoped(f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    for (ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
      ImGui::PushStyleColor(c, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(TEXT));
    ImGui::SetNextItemWidth(inner.GetWidth());
    ImGui::BeginDisabled(!enabled);
    out.edited = ImGui::InputText(label.c_str(), &text, masked ? ImGuiInputTextFlags_Password : 0);
    // This and the calls down to GetItemRectMax concern the last submitted item, so no other item
    // may come between them and InputText.
    out.focused = ImGui::IsItemActive();
    keyboard_text_field();
    if (masked) note_secret_edit();
    out.edit_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::EndDisabled();
    // Four colours: three frame backgrounds and the text.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
  }

  // The offset of 4 equals the edit's horizontal padding, so the hint starts where typed text
  // will. It stays visible in a focused field until something is typed.
  if (text.empty())
    paint_text(dl, f, ImVec2(out.edit_rect.Min.x + 4.0f, out.edit_rect.GetCenter().y), kLeftCenter,
               to_imgui(TEXT_HINT), hint);
  if (out.focused)
    add_rounded_rect(dl, {.rect = out.rect, .radii = CornerRadii::same(9), .stroke_width = 2.0f, .stroke = ACCENT});

  // The inset edit moved the cursor; the next piece starts at the field's left edge, directly
  // under it.
  ImGui::SetCursorScreenPos(ImVec2(pos.x, out.rect.Max.y));
  return out;
}

Response login_primary_button(std::string_view label, float width, bool enabled) {
  Response r = allocate_clickable(label, ImVec2(width, kLoginButtonHeight));
  // Runs before the early return, so the hover value keeps moving while there is no width to
  // paint. A disabled button eases back to 0 even under the pointer.
  const float t = hover_value(kLoginPrimarySalt, label, enabled && r.hovered);
  if (r.rect.GetWidth() <= 0.0f) return r;
  ImDrawList* dl = draw_list();
  const Color32 fill = enabled ? mix(ACCENT, ACCENT_HOVER, t) : ACCENT_DISABLED;
  add_rounded_rect(dl, {.rect = r.rect, .radii = CornerRadii::same(20), .fill = fill});
  paint_text(dl, font(Family::InterSemiBold, 13), r.rect.GetCenter(), kCenter,
             to_imgui(enabled ? TEXT_ON_ACCENT : kDisabledPrimaryLabel), label);
  return r;
}

Response login_ghost_button(std::string_view label, float width, bool enabled) {
  Response r = allocate_clickable(label, ImVec2(width, kLoginButtonHeight));
  const float t = hover_value(kLoginGhostSalt, label, enabled && r.hovered);
  if (r.rect.GetWidth() <= 0.0f) return r;
  ImDrawList* dl = draw_list();
  add_rounded_rect(dl, {.rect = r.rect,
                        .radii = CornerRadii::same(20),
                        .fill = mix(CHIP_FILL, CHIP_FILL_HOVER, t),
                        .stroke_width = 1.0f,
                        .stroke = mix(GLASS_OUTLINE, GLASS_OUTLINE_HOVER, t)});
  paint_text(dl, font(Family::InterSemiBold, 13), r.rect.GetCenter(), kCenter,
             to_imgui(enabled ? TEXT : TEXT_MUTED), label);
  return r;
}

float error_wrap_width(const ImRect& rect, bool retry) {
  const float right = rect.Max.x - 10.0f - (retry ? 78.0f : 0.0f);
  // For a card 300 wide this gives 276, or 198 with the retry link. The floor of 40 matters on
  // narrow cards, because ImGui treats a wrap width of zero as no wrapping.
  return std::max(40.0f, right - (rect.Min.x + 14.0f));
}

bool error_card(std::string_view id, const std::optional<GlassBackdrop>& backdrop, const ImRect& rect,
                std::string_view message, bool retry) {
  ImDrawList* dl = draw_list();
  paint_glass_panel(dl, rect, CornerRadii::same(9), backdrop, GLASS_SOFT);
  add_rounded_rect(dl, {.rect = ImRect(rect.Min.x + 1.5f, rect.Min.y + 6.0f, rect.Min.x + 4.5f, rect.Max.y - 6.0f),
                        .radii = CornerRadii::same(2),
                        .fill = ERROR});
  const Font f = font(Family::Proportional, 12);
  if (f.face)
    dl->AddText(f.face, f.size, ImVec2(rect.Min.x + 14.0f, rect.Min.y + 9.0f), to_imgui(TEXT), message.data(),
                message.data() + message.size(), error_wrap_width(rect, retry));
  if (!retry) return false;

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImRect link(rect.Max.x - 82.0f, rect.Max.y - 28.0f, rect.Max.x - 6.0f, rect.Max.y - 6.0f);
  // Limits the clickable area to the visible part of the window. If nothing of it is visible,
  // ItemAdd fails and no click is reported.
  link.ClipWithFull(window->ClipRect);
  const ImGuiID link_id = window->GetID(id.data(), id.data() + id.size());
  bool hovered = false, held = false, clicked = false;
  if (ImGui::ItemAdd(link, link_id)) {
    clicked = ImGui::ButtonBehavior(link, link_id, &hovered, &held);
    // `|=` does not short-circuit, so keyboard_button is called in frames with a mouse click too.
    clicked |= keyboard_button(link_id, link, 6.0f);
  }
  paint_text(dl, font(Family::InterSemiBold, 12), link.GetCenter(), kCenter,
             to_imgui(hovered ? ACCENT_HOVER : ACCENT), kRetryLabel);
  return clicked;
}

}  // namespace ozo::ui
