#include "ui/shell/title_bar.h"

#include <bit>

#include "ui/kit/gl.h"

#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

constexpr Color32 kCaptionFill = Color32::premultiplied(11, 11, 11, 90);
constexpr std::uint8_t kHoverAlpha = 96;

void set_premultiplied_blend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

// The hover colour, premultiplied in linear light, has channels above its
// alpha (it adds light), which ImGui's straight-alpha blending cannot show:
// this fill is blended premultiplied, as stored.
void add_premultiplied_rect(ImDrawList* dl, const ImRect& rect, Color32 c) {
  dl->AddCallback(set_premultiplied_blend, nullptr);
  dl->AddRectFilled(rect.Min, rect.Max, IM_COL32(c.r, c.g, c.b, c.a));
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

// A borderless, padless window fixed at `rect`, kept above every other
// window of the frame (the content, the dialogs).
void begin_foreground_area(const char* name, const ImRect& rect) {
  ImGui::SetNextWindowPos(rect.Min);
  ImGui::SetNextWindowSize(rect.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(4);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

}  // namespace

bool caption_button(const ImRect& rect, bool close, Color32 hover_colour) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Keyed by the left edge, so that the two buttons differ.
  const ImGuiID id = window->GetID(std::bit_cast<int>(rect.Min.x));
  bool hovered = false, held = false, clicked = false;
  if (ImGui::ItemAdd(rect, id)) {
    clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
    clicked |= keyboard_button(id, rect, 0.0f);
  }

  ImDrawList* dl = window->DrawList;
  add_rounded_rect(dl, {.rect = rect, .fill = kCaptionFill});
  if (hovered) {
    add_premultiplied_rect(dl, rect,
                           Color32::unmultiplied(hover_colour.r, hover_colour.g, hover_colour.b, kHoverAlpha));
  }
  const ImU32 glyph = to_imgui(hovered ? TEXT_BRIGHT : TEXT);
  const ImVec2 c = rect.GetCenter();
  if (close) {
    dl->AddLine(ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 5, c.y + 5), glyph, 1.2f);
    dl->AddLine(ImVec2(c.x + 5, c.y - 5), ImVec2(c.x - 5, c.y + 5), glyph, 1.2f);
  } else {
    dl->AddLine(ImVec2(c.x - 5, c.y + 3), ImVec2(c.x + 5, c.y + 3), glyph, 1.2f);
  }
  return clicked;
}

TitleBarAction draw_title_bar(const ImRect& w) {
  TitleBarAction action;

  begin_foreground_area(kTitleBarArea, ImRect(w.Min.x, w.Min.y, w.Max.x, w.Min.y + kTitleBarHeight));
  {
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    ImDrawList* dl = area->DrawList;
    add_rounded_rect(dl, {.rect = ImRect(w.Min.x, w.Min.y, w.Max.x, w.Min.y + kTitleBarHeight), .fill = SURFACE});
    dl->AddLine(ImVec2(w.Min.x, w.Min.y + 35.5f), ImVec2(w.Max.x, w.Min.y + 35.5f), to_imgui(GLASS_OUTLINE), 1.0f);
    paint_text(dl, font(Family::Proportional, 12), ImVec2(w.Min.x + 14, w.Min.y + 18), kLeftCenter,
               to_imgui(TEXT_SECONDARY), "OZO Launcher");

    const ImRect zone(w.Min.x, w.Min.y, w.Max.x - kCaptionButtonsWidth, w.Min.y + kTitleBarHeight);
    const ImGuiID id = area->GetID("##drag");
    bool hovered = false, held = false;
    // The drag zone is for the pointer only: the keyboard skips it.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop, true);
    if (ImGui::ItemAdd(zone, id)) {
      ImGui::ButtonBehavior(zone, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    }
    ImGui::PopItemFlag();
    // A drag starts once per press, when the pointer first moves past the
    // drag threshold while the zone holds it.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const bool reported = storage->GetBool(id, false);
    if (held && !reported && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      action.drag_started = true;
      action.grab = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
      storage->SetBool(id, true);
    } else if (!held && reported) {
      storage->SetBool(id, false);
    }
  }
  ImGui::End();

  begin_foreground_area(kCaptionButtonsArea, ImRect(w.Max.x - kCaptionButtonsWidth, w.Min.y, w.Max.x,
                                                    w.Min.y + kCaptionButtonHeight));
  {
    const float x = w.Max.x - kCaptionButtonsWidth;
    action.minimise = caption_button(ImRect(x, w.Min.y, x + kCaptionButtonWidth, w.Min.y + kCaptionButtonHeight),
                                     false, ACCENT);
    action.close = caption_button(ImRect(x + kCaptionButtonWidth, w.Min.y, w.Max.x, w.Min.y + kCaptionButtonHeight),
                                  true, kCloseHover);
  }
  ImGui::End();
  return action;
}

}  // namespace ozo::ui
