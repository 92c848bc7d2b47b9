/*
 * Turns the embedded PNGs into textures in two stages: the CPU work of decoding, which any thread
 * may do, and registration with the TextureStore, which belongs to the UI thread. AssetPrefetch
 * runs the first stage on a worker and parks each result in a block that both threads share.
 * ensure_ui_assets is meant to be called repeatedly: it collects what is ready, decodes on the
 * spot what the prefetch does not hold, and leaves the rest for a later call. A filled slot in
 * UiAssets is the mark that a picture is done.
 */
#include "ui/kit/ui_assets.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ui/kit/colour.h"
#include "ui/kit/embedded.h"
#include "core/image.h"
#include "core/thread.h"

namespace ozo::ui {

namespace {

std::span<const std::uint8_t> bytes(std::span<const unsigned char> s) { return {s.data(), s.size()}; }

// Decoding, the pixel preparation and the levels: no toolkit call, so any
// thread. Nearest-sampled art keeps one texel per block.
Result<TextureLevels> decode_asset(std::span<const std::uint8_t> png, Sampling sampling) {
  auto image = decode_image(png);
  if (!image) return fail(std::move(image.error()));
  // The pixels are prepared before the levels are made, so that the smaller levels come from
  // prepared pixels too.
  prepare_texture_pixels(image->pixels);
  return make_texture_levels(std::move(*image), true, sampling == Sampling::Nearest);
}

// Registering: the UI thread.
TextureHandle register_asset(TextureStore& store, std::string_view key, const Result<TextureLevels>& levels,
                             Sampling sampling) {
  if (!levels) {
    // A string_view need not end in a zero byte, so the key is printed with an explicit length.
    std::fprintf(stderr, "asset decode %.*s: %s\n", static_cast<int>(key.size()), key.data(),
                 levels.error().text().c_str());
    return nullptr;
  }
  return store.create_levels(key, *levels, sampling);
}

}  // namespace

std::span<const AssetSource> embedded_asset_sources() {
  using namespace embedded;
  // Built on the first call and never changed, so the returned span stays valid. Its order is the
  // order in which pictures are decoded and slots are filled.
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

// Owned jointly by the AssetPrefetch and the worker's lambda, so it lives until the later of the
// two is done. `sources` is filled before the thread starts and only read afterwards, which is why
// it needs no lock. An empty entry in `results` means either not decoded yet or already taken;
// `handed_over` tells the two apart.
struct AssetPrefetch::Shared {
  std::vector<AssetSource> sources;
  std::mutex mu;
  std::vector<std::optional<Result<TextureLevels>>> results;  // guarded by mu
  std::vector<bool> handed_over;                           // UI thread only
  std::atomic<bool> abandoned{false};
};

AssetPrefetch::AssetPrefetch(std::span<const AssetSource> sources, std::function<void()> on_decoded)
    : shared_(std::make_shared<Shared>()) {
  shared_->sources.assign(sources.begin(), sources.end());
  shared_->results.resize(sources.size());
  shared_->handed_over.assign(sources.size(), false);
  // The lambda captures the shared block and not `this`, because the prefetch may be destroyed
  // while a picture is still being decoded.
  const bool started = spawn_named("ozo-asset-decode", [shared = shared_, on_decoded = std::move(on_decoded)] {
    for (std::size_t i = 0; i < shared->sources.size(); ++i) {
      // Checked only between pictures: one already in progress is finished and still calls
      // on_decoded, so the callback must stay usable after the prefetch is gone.
      if (shared->abandoned.load()) return;
      Result<TextureLevels> image = decode_asset(shared->sources[i].png, shared->sources[i].sampling);
      {
        // The lock covers only the move. Decoding happens outside it, so take() on the UI thread
        // never waits for a whole picture.
        std::lock_guard lock(shared->mu);
        shared->results[i] = std::move(image);
      }
      // Runs after the result is stored and the lock released, so a frame requested here can take
      // the picture at once.
      if (on_decoded) on_decoded();
    }
  });
  // No worker: every picture is decoded where it is needed, as without one.
  if (!started) shared_->handed_over.assign(sources.size(), true);
}

// Does not join the worker, so closing does not wait for a decode.
AssetPrefetch::~AssetPrefetch() { shared_->abandoned = true; }

AssetPrefetch::Take AssetPrefetch::take(TextureHandle UiAssets::*slot, std::optional<Result<TextureLevels>>& out) {
  for (std::size_t i = 0; i < shared_->sources.size(); ++i) {
    if (shared_->sources[i].slot != slot) continue;
    if (shared_->handed_over[i]) return Take::NotHere;
    std::lock_guard lock(shared_->mu);
    if (!shared_->results[i]) return Take::Pending;
    out = std::move(shared_->results[i]);
    // Moving out of an optional leaves it engaged with a moved-from value; the reset really
    // empties the entry.
    shared_->results[i].reset();
    shared_->handed_over[i] = true;
    return Take::Taken;
  }
  return Take::NotHere;
}

// Undoes a take(): the result returns to its entry and the flag is cleared, so the next take()
// gives Taken again. UI thread only, as it writes `handed_over`.
void AssetPrefetch::put_back(TextureHandle UiAssets::*slot, Result<TextureLevels> levels) {
  for (std::size_t i = 0; i < shared_->sources.size(); ++i) {
    if (shared_->sources[i].slot != slot) continue;
    std::lock_guard lock(shared_->mu);
    shared_->results[i] = std::move(levels);
    shared_->handed_over[i] = false;
    return;
  }
}

void ensure_ui_assets(UiAssets& assets, TextureStore& store, std::span<const AssetSource> sources,
                      AssetPrefetch* prefetch) {
  for (const AssetSource& s : sources) {
    TextureHandle& slot = assets.*(s.slot);
    if (slot) continue;
    std::optional<Result<TextureLevels>> decoded;
    const auto took = prefetch ? prefetch->take(s.slot, decoded) : AssetPrefetch::Take::NotHere;
    // Decoding here as well would do the worker's job twice and stall the frame.
    if (took == AssetPrefetch::Take::Pending) continue;
    if (took == AssetPrefetch::Take::Taken) {
      // Over this frame's upload budget: the next frame registers it.
      if (*decoded && !take_upload_budget((*decoded)->bytes())) {
        prefetch->put_back(s.slot, std::move(*decoded));
        continue;
      }
      slot = register_asset(store, s.key, *decoded, s.sampling);
      // Frees the decoded pixels first, so that they are already released when
      // return_memory_after_uploads runs.
      decoded.reset();
      return_memory_after_uploads();
    } else
      slot = load_asset_texture(store, s.key, s.png, s.sampling);
  }
}

void ensure_ui_asset(UiAssets& assets, TextureStore& store, TextureHandle UiAssets::*slot,
                     std::span<const AssetSource> sources) {
  for (const AssetSource& s : sources) {
    if (s.slot != slot) continue;
    TextureHandle& handle = assets.*slot;
    // Decodes on the calling thread without asking a prefetch, so the slot is filled on return
    // unless loading failed.
    if (!handle) handle = load_asset_texture(store, s.key, s.png, s.sampling);
    return;
  }
}

TextureHandle load_asset_texture(TextureStore& store, std::string_view key, std::span<const std::uint8_t> png,
                                 Sampling sampling) {
  return register_asset(store, key, decode_asset(png, sampling), sampling);
}

}  // namespace ozo::ui
