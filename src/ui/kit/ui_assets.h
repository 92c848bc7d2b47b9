// The pictures built into the program, turned into textures the first time
// the interface needs them and kept for the life of the process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/image.h"
#include "ui/kit/texture.h"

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

// Decodes pictures on the worker "ozo-asset-decode", so that the UI thread
// only registers them: ten large PNGs cost one to two CPU-seconds, which no
// frame should carry. The sources' bytes must outlive the worker (the
// embedded ones live for the process).
class AssetPrefetch {
 public:
  // Starts decoding `sources` in order; `on_decoded` runs on the worker after
  // each picture (a repaint request, so the frame that registers it comes).
  AssetPrefetch(std::span<const AssetSource> sources, std::function<void()> on_decoded);
  ~AssetPrefetch();
  AssetPrefetch(const AssetPrefetch&) = delete;
  AssetPrefetch& operator=(const AssetPrefetch&) = delete;

  enum class Take { Pending, Taken, NotHere };
  // Pending: the worker is still at it. Taken: `out` holds its result, handed
  // over once. NotHere: not one of its pictures, or already handed over.
  Take take(TextureHandle UiAssets::*slot, std::optional<Result<TextureLevels>>& out);
  // Hands a taken picture back, to be taken again (a later frame).
  void put_back(TextureHandle UiAssets::*slot, Result<TextureLevels> levels);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Fills every empty slot in order; a picture that fails to load leaves its
// slot empty (and is tried again on the next call). With a prefetch, a slot
// it still decodes is left for a later call, and one it has decoded is only
// registered.
void ensure_ui_assets(UiAssets& assets, TextureStore& store,
                      std::span<const AssetSource> sources = embedded_asset_sources(),
                      AssetPrefetch* prefetch = nullptr);

// Fills one slot (the splash needs only the logo), as above.
void ensure_ui_asset(UiAssets& assets, TextureStore& store, TextureHandle UiAssets::*slot,
                     std::span<const AssetSource> sources = embedded_asset_sources());

// Decodes one picture and registers it; on failure writes
// "asset decode {key}: {error}" to standard error and returns nothing.
TextureHandle load_asset_texture(TextureStore& store, std::string_view key, std::span<const std::uint8_t> png,
                                 Sampling sampling);

}  // namespace ozo::ui
