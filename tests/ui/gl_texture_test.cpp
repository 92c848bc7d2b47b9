// The mip levels the texture store makes for a picture, read back from GL.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/screenshot.h"
#include "ui/kit/gl_api.h"
#include "ui/kit/gl_window.h"

namespace ozo::ui {
namespace {

std::vector<std::uint8_t> level_pixels(const Texture& t, int level, int& w, int& h) {
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(t.id)));
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!px.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return px;
}

// Each level halves the one above (sizes rounded down) to one texel; a texel
// is the mean of its 2 x 2 block, or of its pair where a side is 1.
TEST(GlTexture, EveryMipLevelIsTheMeanOfTheLevelAbove) {
  OZO_REQUIRE_X_DISPLAY();
  auto opened = GlWindow::open({.width = 64, .height = 64, .title = "ozo texture test"});
  ASSERT_TRUE(opened) << opened.error().text();
  // 5 x 2: columns of 0, 40, 80, 120, 200 in red; green 255 on the top row.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 2; ++y) {
    for (int r : {0, 40, 80, 120, 200}) {
      const auto green = static_cast<std::uint8_t>(y == 0 ? 255 : 0);
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(r), green, 0, 255});
    }
  }
  for (const Sampling s : {Sampling::Linear, Sampling::Nearest}) {
    TextureHandle t = (*opened)->textures().create("mips", 5, 2, rgba, s);
    ASSERT_TRUE(t);
    int w = 0, h = 0;
    const auto l1 = level_pixels(*t, 1, w, h);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 1);
    EXPECT_EQ(l1[0], 20);   // (0 + 40) / 2
    EXPECT_EQ(l1[4], 100);  // (80 + 120) / 2
    EXPECT_EQ(l1[1], 128);  // (255 + 0) / 2, rounded
    EXPECT_EQ(l1[3], 255);
    const auto l2 = level_pixels(*t, 2, w, h);
    ASSERT_EQ(w, 1);
    ASSERT_EQ(h, 1);
    EXPECT_EQ(l2[0], 60);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

}  // namespace
}  // namespace ozo::ui
