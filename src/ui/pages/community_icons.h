// The row of the three community marks (Discord, VK, Telegram) near the
// bottom of the expanded navigation rail. Decoration: they light up under
// the pointer and do nothing when clicked.
#pragma once

#include <imgui.h>

#include "ui/kit/texture.h"

namespace ozo::ui {

// 40 points of space, then the three 36 x 36 cells 10 points apart, from the
// cursor of the current window (168 points in all). An absent picture still
// takes its cell.
void community_icons_row(const TextureHandle& discord, const TextureHandle& vk, const TextureHandle& telegram);

// One 36 x 36 cell at `min`: the picture in its centred 24 x 24 square,
// tinted ACCENT while hovered, else TEXT_MUTED. True while hovered.
bool icon_cell(const char* id, ImVec2 min, const TextureHandle& texture);

inline constexpr float kCommunityRowWidth = 168.0f;
inline constexpr float kIconCellSize = 36.0f;

}  // namespace ozo::ui
