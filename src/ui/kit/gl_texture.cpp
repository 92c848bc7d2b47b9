#include <cstdint>

#include "ui/kit/gl.h"

#include "ui/kit/texture.h"

namespace ozo::ui {

namespace {

class GlTextureStore final : public TextureStore {
 public:
  TextureHandle create(std::string_view key, int width, int height, std::span<const std::uint8_t> rgba,
                       Sampling sampling) override {
    if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) return nullptr;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint filter = sampling == Sampling::Nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (!ok) {
      glDeleteTextures(1, &tex);
      return nullptr;
    }
    auto* t = new Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)), width, height,
                          std::string(key), sampling};
    return TextureHandle(t, [](const Texture* p) {
      const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(p->id));
      glDeleteTextures(1, &name);
      delete p;
    });
  }
};

}  // namespace

std::unique_ptr<TextureStore> make_gl_texture_store() { return std::make_unique<GlTextureStore>(); }

}  // namespace ozo::ui
