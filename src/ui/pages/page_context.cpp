/*
 * Fetches a page's picture through the shared texture store, or gives an empty RemoteImage when
 * either source is absent.
 */
#include "ui/pages/page_context.h"

namespace ozo::ui {

RemoteImage page_picture(const PageContext& ctx, std::string_view url, std::string_view key, std::string_view family) {
  if (!ctx.remote_textures || !ctx.app.remote_images) return RemoteImage{};
  return get_remote_texture(*ctx.remote_textures, *ctx.app.remote_images, url, key, family);
}

}  // namespace ozo::ui
