// The pictures built into the program, turned into textures the first time
// the interface needs them and kept for the life of the process.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "ui/texture.h"

namespace ozo::ui {

struct UiAssets {
  TextureHandle hero_swamp;
  TextureHandle hero_banner;
  TextureHandle frog_mascot;
  TextureHandle frog_avatar;
  TextureHandle frog_corner;
  TextureHandle btn_play;
  TextureHandle icon_discord;
  TextureHandle icon_vk;
  TextureHandle icon_telegram;
  TextureHandle default_steve;
  TextureHandle logo;
};

// One picture: its slot, texture key, PNG bytes and sampling.
struct AssetSource {
  TextureHandle UiAssets::*slot;
  std::string_view key;
  std::span<const std::uint8_t> png;
  Sampling sampling;
};

// The eleven embedded pictures in slot order.
std::span<const AssetSource> embedded_asset_sources();

// Fills every empty slot in order; a picture that fails to load leaves its
// slot empty (and is tried again on the next call).
void ensure_ui_assets(UiAssets& assets, TextureStore& store,
                      std::span<const AssetSource> sources = embedded_asset_sources());

// Fills one slot (the splash needs only the logo), as above.
void ensure_ui_asset(UiAssets& assets, TextureStore& store, TextureHandle UiAssets::*slot,
                     std::span<const AssetSource> sources = embedded_asset_sources());

// Decodes one picture and registers it; on failure writes
// "asset decode {key}: {error}" to standard error and returns nothing.
TextureHandle load_asset_texture(TextureStore& store, std::string_view key, std::span<const std::uint8_t> png,
                                 Sampling sampling);

}  // namespace ozo::ui
