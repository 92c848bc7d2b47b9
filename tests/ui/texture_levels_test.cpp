// Pictures uploaded from levels made off the UI thread (one texel per block
// for enlarged art) look the same on screen as the full picture with the
// GL's own mipmaps did, at every size a scale of 100 to 200 % draws them.
#include <gtest/gtest.h>

#include <cstdlib>


#include "support/screenshot.h"
#include "ui/kit/texture.h"
#include "ui/kit/ui_assets.h"

namespace ozo::ui {
namespace {

// A picture drawn at a row of sizes, the old upload on top, the new below.
struct Compare {
  std::string name;
  RgbaImage picture;
  Sampling sampling;
  bool blocks;
};

TEST(TextureLevels, LookTheSameAsTheFullPictureWithGlMipmaps) {
  OZO_REQUIRE_X_DISPLAY();
  std::vector<Compare> cases;
  for (const AssetSource& s : embedded_asset_sources()) {
    if (s.key != "ozo-asset-logo" && s.key != "ozo-asset-default-steve" && s.key != "ozo-asset-icon-vk") continue;
    auto image = decode_image(s.png);
    ASSERT_TRUE(image) << s.key;
    prepare_texture_pixels(image->pixels);
    cases.push_back({std::string(s.key), std::move(*image), s.sampling, s.sampling == Sampling::Nearest});
  }
  // A photo-like picture, as the network serves them (sides that halve
  // evenly down to the levels these sizes sample: an odd side is averaged
  // a little differently by the GL's own generation).
  RgbaImage photo{320, 176, std::vector<std::uint8_t>(320u * 176 * 4)};
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x) {
      std::uint8_t* p = &photo.pixels[(std::size_t(y) * photo.width + x) * 4];
      p[0] = std::uint8_t(x * 255 / 319);
      p[1] = std::uint8_t(y * 255 / 175);
      p[2] = std::uint8_t(((x / 6 + y / 6) % 2) ? 220 : 40);
      p[3] = 255;
    }
  cases.push_back({"photo", photo, Sampling::Nearest, false});

  // Sizes in pixels: 26, 36 and 48 points at 100, 150 and 200 %, and larger.
  const float sizes[] = {26, 36, 39, 48, 52, 54, 72, 96, 128, 200};
  for (const Compare& c : cases) {
    std::unique_ptr<TextureStore> store;
    TextureHandle old_way, new_way;
    auto shot = test::take_screenshot({.name = "texture_levels_" + c.name, .width = 1000, .height = 420},
                                      [&](GlWindow&, int) {
                                        if (!store) {
                                          store = make_gl_texture_store();
                                          old_way = store->create("old", c.picture.width, c.picture.height,
                                                                  c.picture.pixels, c.sampling);
                                          new_way = store->create_levels(
                                              "new", make_texture_levels(c.picture, true, c.blocks), c.sampling);
                                        }
                                        ImDrawList* dl = ImGui::GetWindowDrawList();
                                        float x = 0;
                                        for (float s : sizes) {
                                          const float h = s * c.picture.height / c.picture.width;
                                          dl->AddImage(old_way->id, ImVec2(x, 0), ImVec2(x + s, h));
                                          dl->AddImage(new_way->id, ImVec2(x, 210), ImVec2(x + s, 210 + h));
                                          x += s;
                                        }
                                      });
    ASSERT_TRUE(shot) << shot.error().text();
    ASSERT_TRUE(new_way);
    EXPECT_EQ(new_way->width, c.picture.width);
    EXPECT_EQ(new_way->height, c.picture.height);
    // Nearly every pixel the same: the few that differ are texel ties,
    // where a sample falls exactly on the edge between two texels of
    // different levels, and the rounding of odd-sized levels.
    long total = 0, differ = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 760; ++x) {
        const test::Pixel a = shot->at(x, y), b = shot->at(x, y + 210);
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(a[k]) - int(b[k])));
        ++total;
        if (d > 8) ++differ;
      }
    EXPECT_LE(differ * 100, total) << c.name << ": " << differ << " pixels differ";
  }
}

}  // namespace
}  // namespace ozo::ui
