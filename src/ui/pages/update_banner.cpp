/*
 * Shows a one-row notice with a restart and a dismiss button in its own small window near the
 * bottom of the main viewport. show_update_banner places and styles the window and calls
 * update_banner for the row inside it. Clicks are only reported in the returned struct; acting on
 * them, and ceasing to call after a dismissal, is left to the caller.
 */
#include "ui/pages/update_banner.h"

#include <string>

#include <imgui_internal.h>

#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/theme.h"
#include "ui/kit/widget_look.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

// Needs an open ImGui window, as it submits ordinary layout items. Each style push is popped
// before the return, with counts that must match: four colours for each button, and the frame
// padding last.
UpdateBannerClicks update_banner(std::string_view text) {
  UpdateBannerClicks clicks;
  ScopedFont body(font(Family::Proportional, 13));
  // The theme's button padding for the whole row, so that the message lines
  // up with the buttons' labels.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kButtonPadding);
  const ImGuiStyle& style = ImGui::GetStyle();

  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(TEXT));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();

  ImGui::SameLine(0.0f, style.ItemSpacing.x + 8.0f);
  const std::string restart(kUpdateRestartLabel);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
  // All three button states share one colour because the hover look is painted over the button
  // further down.
  ImGui::PushStyleColor(ImGuiCol_Button, to_imgui_vec4(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imgui_vec4(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imgui_vec4(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(TEXT_ON_ACCENT));
  clicks.restart = ImGui::Button(restart.c_str());
  // Must directly follow the button, whose ID and rectangle it reads as the last item. The |=
  // evaluates its right side even after a mouse click, so the keyboard handling runs in every
  // frame.
  clicks.restart |= keyboard_button(ImGui::GetItemID(), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), 8.0f);
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar();
  if (ImGui::IsItemHovered()) {
    const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // This fill covers the button together with its label, so the label is painted again on top.
    add_rounded_rect(dl, {.rect = r, .radii = CornerRadii::same(8), .fill = ACCENT_HOVER});
    paint_text(dl, font(Family::Proportional, 13), r.GetCenter(), kCenter, to_imgui(TEXT_ON_ACCENT),
               kUpdateRestartLabel);
  }

  ImGui::SameLine();
  // ImGui hides what follows "##" but hashes it into the ID, which keeps this button distinct from
  // another with the same caption.
  const std::string dismiss = std::string(kUpdateDismissLabel) + "##ozo-update-dismiss";
  ImGui::PushStyleColor(ImGuiCol_Button, to_imgui_vec4(TRANSPARENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imgui_vec4(TRANSPARENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imgui_vec4(TRANSPARENT));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(TEXT_MUTED));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  clicks.dismiss = ImGui::Button(dismiss.c_str());
  clicks.dismiss |= keyboard_button(ImGui::GetItemID(), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), 4.0f);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  if (ImGui::IsItemHovered()) {
    glass_tooltip(kUpdateDismissTooltip);
  }
  ImGui::PopStyleVar();
  return clicks;
}

UpdateBannerClicks show_update_banner(std::string_view text) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot (0.5, 1) ties the window's bottom centre to this point, so a longer text widens it
  // evenly to both sides and extra height grows upwards.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y - kUpdateBannerBottomOffset),
                          ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 8.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  // Lifts the style's minimum window size, so the automatic size follows the row alone.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_vec4(CHIP_FILL));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imgui_vec4(GLASS_OUTLINE_HOVER));
  ImGui::Begin(kUpdateBannerArea, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
  // Begin has already taken these values for the window. Popping them before the content keeps the
  // window padding, rounding and colours from reaching the tooltip that update_banner may open.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  // Repeated each frame to keep the banner drawn above the other windows. It changes the drawing
  // order only and leaves the keyboard focus where it is.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const UpdateBannerClicks clicks = update_banner(text);
  ImGui::End();
  return clicks;
}

}  // namespace ozo::ui
