#include <cstdint>

#include "ui/kit/gl_api.h"
#include "ui/kit/texture.h"

namespace ozo::ui {

namespace {

TextureHandle wrap(GLuint tex, int width, int height, std::string_view key, Sampling sampling) {
  auto* t = new Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)), width, height,
                        std::string(key), sampling};
  return TextureHandle(t, [](const Texture* p) {
    const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(p->id));
    glDeleteTextures(1, &name);
    delete p;
  });
}

// Binds a new texture with the sampling's filters; 0 when none was made.
GLuint begin_texture(Sampling sampling, bool mipmapped) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  if (tex == 0) return 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  // Pictures are drawn at points times the monitor's scale, mostly smaller
  // than their source (the 256-texel logo at 26 to 72 pixels): the sampler
  // takes the mip level that matches the size on screen at every scale,
  // where level 0 alone skips texels (outlines vanish, blocks come out
  // uneven). Pixel art stays nearest-sampled within its level, so its
  // blocks keep hard edges; enlarged, too.
  const bool nearest = sampling == Sampling::Nearest;
  const GLint mag = nearest ? GL_NEAREST : GL_LINEAR;
  const GLint min = !mipmapped ? mag : nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return tex;
}

TextureHandle finish_texture(GLuint tex, GLint previous, int width, int height, std::string_view key,
                             Sampling sampling) {
  const bool ok = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (!ok) {
    glDeleteTextures(1, &tex);
    return nullptr;
  }
  return wrap(tex, width, height, key, sampling);
}

class GlTextureStore final : public TextureStore {
 public:
  TextureHandle create(std::string_view key, int width, int height, std::span<const std::uint8_t> rgba,
                       Sampling sampling) override {
    if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) return nullptr;
    // Levels made here rather than by glGenerateMipmap: software GL draws
    // them with a shader that it compiles at the first call, most of a
    // second that the first frame (the splash's logo) waited for.
    RgbaImage level0{width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + std::ptrdiff_t(width) * height * 4)};
    return create_levels(key, make_texture_levels(std::move(level0), true, false), sampling);
  }

  TextureHandle create_levels(std::string_view key, const TextureLevels& levels, Sampling sampling) override {
    if (levels.levels.empty() || levels.width <= 0 || levels.height <= 0) return nullptr;
    for (const RgbaImage& l : levels.levels)
      if (l.width <= 0 || l.height <= 0 || l.pixels.size() < static_cast<std::size_t>(l.width) * l.height * 4)
        return nullptr;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    const GLuint tex = begin_texture(sampling, levels.levels.size() > 1);
    if (tex == 0) return nullptr;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.levels.size() - 1));
    for (std::size_t i = 0; i < levels.levels.size(); ++i) {
      const RgbaImage& l = levels.levels[i];
      glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA8, l.width, l.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   l.pixels.data());
    }
    return finish_texture(tex, previous, levels.width, levels.height, key, sampling);
  }
};

}  // namespace

std::unique_ptr<TextureStore> make_gl_texture_store() { return std::make_unique<GlTextureStore>(); }

}  // namespace ozo::ui
