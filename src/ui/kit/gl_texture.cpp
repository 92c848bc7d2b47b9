#include <algorithm>
#include <cstdint>
#include <vector>

#include "ui/kit/gl_api.h"
#include "ui/kit/texture.h"

namespace ozo::ui {

namespace {

// The next mip level, its sides halved and rounded down as GL's are: each
// texel the mean of a 2 x 2 block (of a pair where a side is 1), which is
// right for premultiplied pixels. Made here rather than by glGenerateMipmap:
// software GL draws the levels with a shader that it compiles at the first
// call, most of a second that the first frame (the splash's logo) waited for.
std::vector<std::uint8_t> half_level(std::span<const std::uint8_t> src, int w, int h, int& nw, int& nh) {
  nw = std::max(1, w / 2);
  nh = std::max(1, h / 2);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(nw) * nh * 4);
  auto at = [&](int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 4; };
  for (int y = 0; y < nh; ++y) {
    const int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
    for (int x = 0; x < nw; ++x) {
      const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
      const std::size_t a = at(x0, y0), b = at(x1, y0), c = at(x0, y1), d = at(x1, y1);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * nw + x) * 4];
      for (int k = 0; k < 4; ++k)
        o[k] = static_cast<std::uint8_t>((src[a + k] + src[b + k] + src[c + k] + src[d + k] + 2) / 4);
    }
  }
  return out;
}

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
    // Pictures are drawn at points times the monitor's scale, mostly smaller
    // than their source (the 256-texel logo at 26 to 72 pixels): the sampler
    // takes the mip level that matches the size on screen at every scale,
    // where level 0 alone skips texels (outlines vanish, blocks come out
    // uneven). Pixel art stays nearest-sampled within its level, so its
    // blocks keep hard edges; enlarged, too.
    const bool nearest = sampling == Sampling::Nearest;
    const GLint mag = nearest ? GL_NEAREST : GL_LINEAR;
    const GLint min = nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<std::uint8_t> level;
    for (int lw = width, lh = height, n = 1; lw > 1 || lh > 1; ++n) {
      int nw = 0, nh = 0;
      level = half_level(n == 1 ? rgba : std::span<const std::uint8_t>(level), lw, lh, nw, nh);
      lw = nw;
      lh = nh;
      glTexImage2D(GL_TEXTURE_2D, n, GL_RGBA8, lw, lh, 0, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
    }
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
