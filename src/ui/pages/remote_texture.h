// Textures of network pictures, made on the UI thread from the pixels the
// RemoteImageCache (catalog/remote_image.h) decoded on its workers. A page
// asks every frame it draws the picture:
//
//   RemoteImage pic = get_remote_texture(*ctx.remote_textures, *ctx.app.remote_images, url, key, family);
//   if (pic.texture) paint it (pic.edges: 32 colours along its border);
//   else if (pic.status == RemoteImageStatus::Failed) paint the fallback;
//   else paint the loading look.
//
// The first ask starts the download; `family` (optional) names the picture
// across its versions, so that a new key drops the old texture. For a
// project banner take url, key and family from banner_source
// (catalog/banner_source.h).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "catalog/remote_image.h"
#include "ui/kit/texture.h"

namespace ozo::ui {

struct RemoteImage {
  RemoteImageStatus status = RemoteImageStatus::Loading;
  TextureHandle texture;  // set only when Ready
  EdgeColors edges{};
};

// The uploaded pictures, kept for the life of the window (beside UiAssets).
class RemoteTextures {
 public:
  // `store` may be null (headless): pictures then stay Decoded, untextured.
  explicit RemoteTextures(TextureStore* store) : store_(store) {}

  RemoteImage get(RemoteImageCache& cache, std::string_view url, std::string_view key, std::string_view family = {});

  std::size_t size() const { return textures_.size(); }

 private:
  struct Uploaded {
    TextureHandle texture;
    EdgeColors edges{};
  };
  TextureStore* store_;
  std::unordered_map<std::string, Uploaded> textures_;
  // Taken from the cache but over this frame's upload budget: the next
  // frame uploads them.
  std::unordered_map<std::string, DecodedPicture> waiting_;
};

inline RemoteImage get_remote_texture(RemoteTextures& textures, RemoteImageCache& cache, std::string_view url,
                                      std::string_view key, std::string_view family = {}) {
  return textures.get(cache, url, key, family);
}

}  // namespace ozo::ui
