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
};

// Textures of the current OpenGL context.
std::unique_ptr<TextureStore> make_gl_texture_store();

}  // namespace ozo::ui
