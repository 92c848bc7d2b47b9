/*
 * Turns decoded network pictures into textures and keeps them by key. A call first asks the cache
 * for the picture and forgets the keys it has dropped, then answers from textures_ or uploads the
 * pixels. Pixels over the frame's upload budget stay in waiting_ until a later call for the same
 * key tries again.
 */
#include "ui/pages/remote_texture.h"

#include <utility>

namespace ozo::ui {

RemoteImage RemoteTextures::get(RemoteImageCache& cache, std::string_view url, std::string_view key,
                                std::string_view family) {
  const RemoteImageStatus status = cache.request(url, key, family);
  // Runs before the lookup below, so a key dropped by this request is not answered with its old
  // texture.
  for (const std::string& old : cache.take_dropped()) {
    textures_.erase(old);
    waiting_.erase(old);
  }
  if (auto it = textures_.find(std::string(key)); it != textures_.end()) {
    return RemoteImage{RemoteImageStatus::Ready, it->second.texture, it->second.edges};
  }
  if (!store_) return RemoteImage{status, nullptr, {}};
  std::optional<DecodedPicture> picture;
  if (auto w = waiting_.find(std::string(key)); w != waiting_.end()) {
    picture = std::move(w->second);
    waiting_.erase(w);
  } else {
    if (status != RemoteImageStatus::Decoded) return RemoteImage{status, nullptr, {}};
    picture = cache.take_decoded(key);
    if (!picture) return RemoteImage{cache.status(key).value_or(RemoteImageStatus::Loading), nullptr, {}};
  }
  TextureLevels levels{picture->image.width, picture->image.height, {}};
  levels.levels.reserve(picture->smaller.size() + 1);
  levels.levels.push_back(std::move(picture->image));
  for (RgbaImage& level : picture->smaller) levels.levels.push_back(std::move(level));
  // The budget is asked for all levels together. On refusal the levels go back in the same order,
  // the full size first.
  if (!take_upload_budget(levels.bytes())) {
    // Back together for the next frame.
    picture->image = std::move(levels.levels.front());
    picture->smaller.assign(std::make_move_iterator(levels.levels.begin() + 1),
                            std::make_move_iterator(levels.levels.end()));
    waiting_.emplace(std::string(key), std::move(*picture));
    return RemoteImage{RemoteImageStatus::Decoded, nullptr, {}};
  }
  TextureHandle texture = store_->create_levels("ozo-remote-" + std::string(key), levels, Sampling::Nearest);
  if (!texture) {
    cache.mark_upload_failed(key);
    return RemoteImage{RemoteImageStatus::Failed, nullptr, {}};
  }
  textures_[std::string(key)] = Uploaded{texture, picture->edges};
  // Frees the pixels first, so that their memory can be part of what is returned.
  levels = {};
  return_memory_after_uploads();
  return RemoteImage{RemoteImageStatus::Ready, std::move(texture), picture->edges};
}

}  // namespace ozo::ui
