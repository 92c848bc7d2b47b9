#include "ui/kit/theme.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "ui/kit/context.h"

namespace ozo::ui {

namespace {

// Fills of the interaction states of standard widgets.
constexpr Color32 kRestFill = Color32::premultiplied(255, 255, 255, 6);
constexpr Color32 kHoverFill = Color32::premultiplied(255, 255, 255, 15);
constexpr Color32 kActiveFill = Color32::premultiplied(15, 22, 11, 31);
constexpr Color32 kWindowFill = Color32::premultiplied(19, 21, 23, 128);
constexpr Color32 kFaintBackground = Color32::premultiplied(255, 255, 255, 12);
constexpr Color32 kExtremeBackground = Color32::black_alpha(112);

// The text roles first: Body becomes ImGui's default font.
constexpr std::array<std::pair<Family, float>, 9> kPreloadedFaces{{
    {Family::Proportional, 15},   // body
    {Family::Proportional, 12},   // small
    {Family::Monospace, 14},      // monospace
    {Family::InterSemiBold, 16},  // button
    {Family::InterSemiBold, 26},  // heading
    {Family::Proportional, 11},
    {Family::Proportional, 13},
    {Family::Proportional, 14},
    {Family::InterSemiBold, 15},
}};

// What the splash draws with, body first (ImGui's default font): the
// first frame waits for these alone.
constexpr std::array<std::pair<Family, float>, 3> kSplashFaces{{
    {Family::Proportional, 15},
    {Family::Proportional, 13},
    {Family::Proportional, 14},
}};

// Every other face the screens draw with, baked on a worker while the splash
// shows (a size missing here is baked the same way on first use).
constexpr std::pair<Family, float> kScreenFaces[] = {
    {Family::Proportional, 9},    {Family::Proportional, 10},   {Family::Proportional, 11.5f},
    {Family::Proportional, 16},   {Family::Proportional, 17},   {Family::Proportional, 18},
    {Family::Proportional, 20},   {Family::Proportional, 22},   {Family::Proportional, 24},
    {Family::Proportional, 26},   {Family::Proportional, 28},   {Family::Proportional, 32},
    {Family::Proportional, 36},   {Family::Proportional, 42},   {Family::Proportional, 48},
    {Family::Proportional, 54},   {Family::Proportional, 96},   {Family::Monospace, 11},
    {Family::Monospace, 12},      {Family::Monospace, 13},      {Family::Monospace, 18},
    {Family::Monospace, 20},      {Family::InterSemiBold, 12},  {Family::InterSemiBold, 13},
    {Family::InterSemiBold, 14},  {Family::InterSemiBold, 18},  {Family::InterSemiBold, 20},
    {Family::InterSemiBold, 22},
};

}  // namespace

std::span<const std::pair<Family, float>> screen_faces() { return kScreenFaces; }

std::span<const std::pair<Family, float>> every_screen_face() {
  static const std::vector<std::pair<Family, float>> all = [] {
    std::vector<std::pair<Family, float>> v(kPreloadedFaces.begin(), kPreloadedFaces.end());
    v.insert(v.end(), std::begin(kScreenFaces), std::end(kScreenFaces));
    return v;
  }();
  return all;
}

ImGuiStyle launcher_style() {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);

  style.FrameRounding = 14.0f;
  style.GrabRounding = 14.0f;
  style.PopupRounding = 14.0f;  // menus
  style.WindowRounding = 22.0f;
  style.FrameBorderSize = 1.0f;
  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(8.0f, 8.0f);
  // 16 points beside a label; above and below, what makes a widget with the
  // body font 28 points high (ImGui has no minimum widget height).
  style.FramePadding = ImVec2(16.0f, (28.0f - 15.0f) / 2.0f);

  auto set = [&](ImGuiCol col, Color32 c) { style.Colors[col] = to_imgui_vec4(c); };
  set(ImGuiCol_Text, TEXT);
  set(ImGuiCol_WindowBg, kWindowFill);
  set(ImGuiCol_PopupBg, kWindowFill);
  set(ImGuiCol_ChildBg, TRANSPARENT);  // panels paint no background of their own
  set(ImGuiCol_Border, GLASS_OUTLINE);
  set(ImGuiCol_BorderShadow, TRANSPARENT);
  // Text fields and scroll tracks sit on the "extreme" background.
  set(ImGuiCol_FrameBg, kExtremeBackground);
  set(ImGuiCol_FrameBgHovered, kExtremeBackground);
  set(ImGuiCol_FrameBgActive, kExtremeBackground);
  set(ImGuiCol_ScrollbarBg, kExtremeBackground);
  set(ImGuiCol_Button, kRestFill);
  set(ImGuiCol_ButtonHovered, kHoverFill);
  set(ImGuiCol_ButtonActive, kActiveFill);
  set(ImGuiCol_Header, kActiveFill);  // an open menu or combo box
  set(ImGuiCol_HeaderHovered, kHoverFill);
  set(ImGuiCol_HeaderActive, kActiveFill);
  set(ImGuiCol_CheckMark, TEXT);
  set(ImGuiCol_SliderGrab, TEXT);
  set(ImGuiCol_SliderGrabActive, ACCENT);
  set(ImGuiCol_TextSelectedBg, TEXT_SELECTION_FILL);
  set(ImGuiCol_NavHighlight, ACCENT);
  set(ImGuiCol_TableRowBgAlt, kFaintBackground);
  return style;
}

namespace {

void install_style() {
  ImGui::GetStyle() = launcher_style();
  // Every button can be focused and pressed from the keyboard (ui/kit/focus.h).
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

}  // namespace

void install_fonts() {
  set_font_definitions(launcher_font_definitions(), kPreloadedFaces);
  install_style();
}

void start_installing_fonts() {
  set_font_definitions(launcher_font_definitions(), kSplashFaces, true);
  install_style();
}

float animate(ImGuiID id, float target, float base_seconds) {
  UiState& st = ui_state();
  const double now = ImGui::GetTime();
  const float duration = base_seconds * kAnimationStretch;
  auto [it, fresh] = st.animations.try_emplace(id, UiState::Animation{target, target, now});
  if (fresh) return target;
  UiState::Animation& anim = it->second;

  float current = anim.to;
  if (duration > 0.0f) {
    const float elapsed = static_cast<float>(now - anim.changed_at) + kPredictedFrameSeconds;
    const float f = std::clamp(elapsed / duration, 0.0f, 1.0f);
    // At the end exactly the target: from + (to - from) can round off it,
    // and the value would then ask for frames for ever.
    current = f >= 1.0f ? anim.to : anim.from + (anim.to - anim.from) * f;
  }
  if (anim.to != target) {
    anim.from = current;
    anim.to = target;
    anim.changed_at = now;
  }
  if (duration <= 0.0f) anim.from = anim.to = target;
  if (current != target) request_repaint();
  return current;
}

ImGuiID animation_id(std::string_view salt, std::string_view key) {
  return ImHashData(key.data(), key.size(), ImHashData(salt.data(), salt.size(), 0));
}

}  // namespace ozo::ui
