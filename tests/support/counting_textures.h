// A texture store for headless frames: it keeps no pixels, hands out
// distinct fake ids and counts what it made, so a test can find a picture's
// texture in the draw lists.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ui/kit/texture.h"

namespace ozo::test {

class CountingTextures final : public ui::TextureStore {
 public:
  ui::TextureHandle create(std::string_view key, int width, int height, std::span<const std::uint8_t>,
                           ui::Sampling sampling) override {
    ++created;
    // Far above the ids the font atlas and the assets could have.
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0x7000 + created));
    return std::make_shared<ui::Texture>(ui::Texture{id, width, height, std::string(key), sampling});
  }
  int created = 0;
};

// Whether any draw command of the frame's draw data samples `texture`.
inline bool drawn_with(const ImDrawData* data, ImTextureID texture) {
  if (!data) return false;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
      if (cmd.TextureId == texture && cmd.ElemCount > 0) return true;
  return false;
}

}  // namespace ozo::test
