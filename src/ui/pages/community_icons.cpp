/*
 * Steps a running x from cell to cell to lay the three marks in a row; each cell moves the cursor
 * to its own place, senses the pointer there and tints its picture by that same frame's hover
 * result.
 */
#include "ui/pages/community_icons.h"

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

bool icon_cell(const char* id, ImVec2 min, const TextureHandle& texture) {
  ImGui::SetCursorScreenPos(min);
  // Decoration: it lights up under the pointer but does nothing, so the
  // keyboard passes it by.
  const Response r = allocate_clickable(id, ImVec2(kIconCellSize, kIconCellSize), kNotFocusable);
  // Without a texture, or with a cell of zero width, nothing is painted, but the hover result is
  // still returned.
  if (texture && r.rect.GetWidth() > 0.0f) {
    const ImVec2 c = r.rect.GetCenter();
    ImGui::GetWindowDrawList()->AddImage(texture->id, ImVec2(c.x - 12, c.y - 12), ImVec2(c.x + 12, c.y + 12),
                                         ImVec2(0, 0), ImVec2(1, 1), to_imgui(r.hovered ? ACCENT : TEXT_MUTED));
  }
  return r.hovered;
}

void community_icons_row(const TextureHandle& discord, const TextureHandle& vk, const TextureHandle& telegram) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float x = start.x + 40.0f;
  icon_cell("##ozo-community-discord", ImVec2(x, start.y), discord);
  x += kIconCellSize + 10.0f;
  icon_cell("##ozo-community-vk", ImVec2(x, start.y), vk);
  x += kIconCellSize + 10.0f;
  icon_cell("##ozo-community-telegram", ImVec2(x, start.y), telegram);
}

}  // namespace ozo::ui
