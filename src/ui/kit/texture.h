// Textures the screens draw: created on the UI thread by a TextureStore (the
// OpenGL one in a window, a counting one in headless tests) and freed when
// the last handle goes away, which must happen while the GL context is
// current.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "core/image.h"

namespace ozo::ui {

enum class Sampling { Nearest, Linear };

struct Texture {
  ImTextureID id = nullptr;
  int width = 0;
  int height = 0;
  std::string key;
  Sampling sampling = Sampling::Linear;
};

using TextureHandle = std::shared_ptr<const Texture>;

class TextureStore {
 public:
  virtual ~TextureStore() = default;
  // `rgba` holds width x height straight-alpha texels (see
  // prepare_texture_pixels), rows top to bottom. Edges clamp.
  virtual TextureHandle create(std::string_view key, int width, int height, std::span<const std::uint8_t> rgba,
                               Sampling sampling) = 0;
  // A texture from levels prepared off the UI thread (make_texture_levels):
  // the upload copies them and nothing is computed here. The handle reports
  // the picture's own size, whatever level 0 holds. By default level 0 alone
  // goes through create().
  virtual TextureHandle create_levels(std::string_view key, const TextureLevels& levels, Sampling sampling);
};

// Texture uploads share a budget per frame, so that a page whose pictures
// all arrive at once spreads them over a few frames instead of stalling
// one. The first upload of a frame always fits.
// True when `bytes` more may be uploaded in this frame (and counts them);
// false asks for the next frame, which continues.
bool take_upload_budget(std::size_t bytes);

// After pictures were uploaded and their pixels freed: the allocator hands
// its free pages back to the system, on a worker of its own.
void return_memory_after_uploads();

// Textures of the current OpenGL context.
std::unique_ptr<TextureStore> make_gl_texture_store();

}  // namespace ozo::ui
