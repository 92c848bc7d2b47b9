// The launcher's look: palette, global style, fonts and the one animation
// function every hover, press and pulse goes through.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "ui/kit/colour.h"
#include "ui/kit/fonts.h"

namespace ozo::ui {

// Palette (premultiplied sRGB bytes; see colour.h for how they reach ImGui).
inline constexpr Color32 ACCENT = Color32::hex(0x83B65C);
inline constexpr Color32 ACCENT_HOVER = Color32::hex(0x98CA71);
inline constexpr Color32 ACCENT_DISABLED = Color32::hex(0x5E8842);
inline constexpr Color32 TEXT = Color32::hex(0xEEF0EF);
inline constexpr Color32 TEXT_BRIGHT = Color32::hex(0xFFFFFF);
inline constexpr Color32 TEXT_SECONDARY = Color32::hex(0x9AA0A2);
inline constexpr Color32 TEXT_MUTED = Color32::hex(0x6B7175);
inline constexpr Color32 TEXT_HINT = Color32::hex(0x4E5358);
inline constexpr Color32 TEXT_ON_ACCENT = Color32::hex(0x06140A);
inline constexpr Color32 TEXT_DARK = Color32::hex(0x0A0A0A);
inline constexpr Color32 ERROR = Color32::hex(0xD7805F);
inline constexpr Color32 DANGER = Color32::hex(0xC25A3A);
inline constexpr Color32 SURFACE = Color32::hex(0x0E1011);
inline constexpr Color32 GLASS_OUTLINE = Color32::premultiplied(5, 6, 7, 156);
inline constexpr Color32 GLASS_OUTLINE_HOVER = Color32::premultiplied(42, 46, 51, 204);
inline constexpr Color32 CHIP_FILL = Color32::premultiplied(13, 14, 15, 168);
inline constexpr Color32 CHIP_FILL_HOVER = Color32::premultiplied(21, 22, 24, 192);
// ACCENT at one fifth: the selected segment's fill.
inline constexpr Color32 SELECTED_SEGMENT_FILL = Color32::premultiplied(26, 36, 18, 51);
// ACCENT at three tenths: selected text.
inline constexpr Color32 TEXT_SELECTION_FILL = Color32::premultiplied(39, 54, 27, 77);
inline constexpr Color32 HYPERLINK = ACCENT;

// Nominal animation durations are stretched by this factor.
inline constexpr float kAnimationStretch = 1.15f;
// The frame time `animate` looks ahead by.
inline constexpr float kPredictedFrameSeconds = 1.0f / 60.0f;

// Registers the fonts and families, bakes the text-role faces and installs
// the global style into the current ImGui context. Once, before the first
// frame (the App is built after it).
void install_fonts();
// The same for the window, with only the splash's faces, baked on a worker
// into an atlas that swap_in_baked_fonts installs.
void start_installing_fonts();
// The faces the screens use beyond those install_fonts bakes.
std::span<const std::pair<Family, float>> screen_faces();
// Every face the screens use: the window's second and last atlas at start.
std::span<const std::pair<Family, float>> every_screen_face();

// The style values of the theme over ImGui's dark style.
ImGuiStyle launcher_style();

// Moves linearly from the value at the last change of `target` to `target`
// over base_seconds x 1.15; the first call for an id returns the target.
// Asks for another frame while the value differs from the target.
float animate(ImGuiID id, float target, float base_seconds);

// Animation id from a salt and a widget's label or key. Independent of
// ImGui's id stack: the same salt and key animate together everywhere.
ImGuiID animation_id(std::string_view salt, std::string_view key);

}  // namespace ozo::ui
