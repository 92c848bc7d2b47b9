/*
 * Moves decoded remote pictures from the cache into textures on first use and keeps the handles by
 * key, so later calls return the stored texture without another upload.
 */
#include "ui/kit/remote_texture.h"

namespace ozo::ui {

RemoteImage RemoteTextures::get(RemoteImageCache& cache, std::string_view url, std::string_view key,
                                std::string_view family) {
  const RemoteImageStatus status = cache.request(url, key, family);
  // Runs before the lookup so that a key the cache has just dropped is not reported as Ready from
  // its old texture.
  for (const std::string& old : cache.take_dropped()) textures_.erase(old);
  if (auto it = textures_.find(std::string(key)); it != textures_.end()) {
    return RemoteImage{RemoteImageStatus::Ready, it->second.texture, it->second.edges};
  }
  if (status != RemoteImageStatus::Decoded || !store_) return RemoteImage{status, nullptr, {}};
  auto picture = cache.take_decoded(key);
  if (!picture) return RemoteImage{cache.status(key).value_or(RemoteImageStatus::Loading), nullptr, {}};
  TextureHandle texture = store_->create("ozo-remote-" + std::string(key), picture->image.width,
                                         picture->image.height, picture->image.pixels, Sampling::Nearest);
  if (!texture) {
    cache.mark_upload_failed(key);
    return RemoteImage{RemoteImageStatus::Failed, nullptr, {}};
  }
  // Stores a copy of the handle first, because the return below moves from `texture`.
  textures_[std::string(key)] = Uploaded{texture, picture->edges};
  return RemoteImage{RemoteImageStatus::Ready, std::move(texture), picture->edges};
}

}  // namespace ozo::ui
