/*
 * Maps each built-in picture to its slot in UiAssets and fills the slots on demand. A static table
 * ties a pointer to member to a texture key, the PNG bytes and the sampling mode. The two ensure
 * functions walk that table, or one the caller supplies, and pass rows with an empty slot to
 * load_asset_texture, which decodes the PNG and registers the pixels with the texture store.
 */
#include "ui/ui_assets.h"

#include <cstdio>
#include <string>

#include "ui/colour.h"
#include "ui/embedded.h"
#include "core/image.h"

namespace ozo::ui {

namespace {

// Makes a new view of the same bytes; nothing is copied.
std::span<const std::uint8_t> bytes(std::span<const unsigned char> s) { return {s.data(), s.size()}; }

}  // namespace

std::span<const AssetSource> embedded_asset_sources() {
  using namespace embedded;
  // Static, because the returned span points into this array and has to stay valid after the call.
  static const AssetSource sources[] = {
      {&UiAssets::hero_swamp, "ozo-asset-hero-swamp", bytes(ozo_image_hero_swamp_bytes()), Sampling::Nearest},
      {&UiAssets::hero_banner, "ozo-asset-hero-banner", bytes(ozo_image_hero_banner_bytes()), Sampling::Nearest},
      {&UiAssets::frog_mascot, "ozo-asset-frog-mascot", bytes(ozo_image_frog_mascot_bytes()), Sampling::Nearest},
      {&UiAssets::frog_avatar, "ozo-asset-frog-avatar", bytes(ozo_image_frog_avatar_bytes()), Sampling::Nearest},
      {&UiAssets::frog_corner, "ozo-asset-frog-corner", bytes(ozo_image_frog_corner_bytes()), Sampling::Nearest},
      {&UiAssets::btn_play, "ozo-asset-btn-play", bytes(ozo_image_btn_play_bytes()), Sampling::Nearest},
      {&UiAssets::icon_discord, "ozo-asset-icon-discord", bytes(ozo_image_icon_discord_bytes()), Sampling::Linear},
      {&UiAssets::icon_vk, "ozo-asset-icon-vk", bytes(ozo_image_icon_vk_bytes()), Sampling::Linear},
      {&UiAssets::icon_telegram, "ozo-asset-icon-telegram", bytes(ozo_image_icon_telegram_bytes()), Sampling::Linear},
      {&UiAssets::default_steve, "ozo-asset-default-steve", bytes(ozo_image_default_steve_bytes()), Sampling::Nearest},
      {&UiAssets::logo, "ozo-asset-logo", bytes(ozo_image_logo_bytes()), Sampling::Nearest},
  };
  return sources;
}

void ensure_ui_assets(UiAssets& assets, TextureStore& store, std::span<const AssetSource> sources) {
  for (const AssetSource& s : sources) {
    TextureHandle& slot = assets.*(s.slot);
    // Loaded slots are skipped, so repeated calls decode only what is still empty.
    if (!slot) slot = load_asset_texture(store, s.key, s.png, s.sampling);
  }
}

void ensure_ui_asset(UiAssets& assets, TextureStore& store, TextureHandle UiAssets::*slot,
                     std::span<const AssetSource> sources) {
  for (const AssetSource& s : sources) {
    // The first row for the slot decides; a slot that no row names is left as it is.
    if (s.slot != slot) continue;
    TextureHandle& handle = assets.*slot;
    if (!handle) handle = load_asset_texture(store, s.key, s.png, s.sampling);
    return;
  }
}

TextureHandle load_asset_texture(TextureStore& store, std::string_view key, std::span<const std::uint8_t> png,
                                 Sampling sampling) {
  auto image = decode_image(png);
  if (!image) {
    // The key is a string_view and need not end in a null byte, hence the explicit length.
    std::fprintf(stderr, "asset decode %.*s: %s\n", static_cast<int>(key.size()), key.data(),
                 image.error().text().c_str());
    return nullptr;
  }
  // Changes the pixels in place, so it has to run before the store receives them.
  prepare_texture_pixels(image->pixels);
  return store.create(key, image->width, image->height, image->pixels, sampling);
}

}  // namespace ozo::ui
