// What every page painter may reach for one frame: the App and the UI's
// picture stores.
#pragma once

#include <optional>
#include <string_view>

#include "app/app.h"
#include "ui/pages/backdrop.h"
#include "ui/pages/remote_texture.h"
#include "ui/kit/painters.h"
#include "ui/kit/texture.h"
#include "ui/kit/ui_assets.h"

namespace ozo::ui {

// `textures` may be null (headless), so may `backdrop`. `glass` is the
// blurred backdrop behind the window's glass panels (none before it exists).
struct PageContext {
  App& app;
  const UiAssets& assets;
  TextureStore* textures = nullptr;
  // Network pictures: see ui/pages/remote_texture.h. Null only in tests that
  // draw no pictures.
  RemoteTextures* remote_textures = nullptr;
  const BackdropTextures* backdrop = nullptr;
  std::optional<GlassBackdrop> glass;
};

// A network picture for a page (see ui/pages/remote_texture.h): asked every frame
// it is drawn. Loading, and nothing fetched, without the picture stores.
RemoteImage page_picture(const PageContext& ctx, std::string_view url, std::string_view key,
                         std::string_view family = {});

}  // namespace ozo::ui
