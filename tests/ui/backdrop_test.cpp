/*
 * Checks how background pictures are made, from pixel arithmetic up to the texture handed to the
 * panels. Small hand-made images go through the blur and the sampling, so expected bytes can be
 * worked out by hand; the embedded smoke picture is judged by its brightness and smoothness only.
 * A counting texture store stands in for the graphics side and shows how often a texture is
 * created and with which bytes. The custom picture goes from encoded bytes in a shared record
 * through a worker to a texture, which takes repeated frame steps, so those tests loop with a time
 * limit.
 */
#include "ui/pages/backdrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "ui/kit/blur.h"

namespace ozo::ui {
namespace {

using Px = std::array<std::uint8_t, 4>;

// Pixels lie row by row, four bytes each, with no padding between rows; `at` and `set` index by
// the same layout.
RgbaImage filled_px(int w, int h, Px p) {
  RgbaImage img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), p.begin(), p.end());
  return img;
}

// There is no bounds check, so tests assert an image's size before reading from it. The cast to
// size_t keeps the offset from being computed in int.
Px at(const RgbaImage& img, int x, int y) {
  const std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void set(RgbaImage& img, int x, int y, Px p) {
  std::copy(p.begin(), p.end(), img.pixels.begin() + (std::size_t(y) * img.width + x) * 4);
}

void blur(RgbaImage& img, int radius, unsigned passes) {
  box_blur_image(img.pixels, img.width, img.height, radius, passes);
}

TEST(BoxBlur, LeavesWhatItMustNotChange) {
  struct Case {
    const char* name;
    RgbaImage image;
    int radius;
    unsigned passes;
  } cases[] = {
      {"radius 0", [] {
         // The one off-colour pixel matters: on a flat image a blur of any radius would pass
         // unnoticed.
         RgbaImage i = filled_px(5, 4, {0, 0, 0, 255});
         set(i, 2, 2, {200, 10, 30, 255});
         return i;
       }(), 0, 3},
      {"single pixel", filled_px(1, 1, {9, 8, 7, 6}), 5, 2},
      {"uniform", filled_px(37, 11, {13, 200, 77, 140}), 4, 3},
      {"uniform, radius beyond the image", filled_px(3, 2, {1, 2, 3, 4}), 28, 3},
  };
  for (auto& c : cases) {
    // The blur works in place, so the copy has to be taken first.
    const std::vector<std::uint8_t> before = c.image.pixels;
    blur(c.image, c.radius, c.passes);
    EXPECT_EQ(c.image.pixels, before) << c.name;
  }
  std::vector<std::uint8_t> empty;
  box_blur_image(empty, 0, 5, 2, 1);  // width 0: nothing to do, no crash
  EXPECT_TRUE(empty.empty());
}

TEST(BoxBlur, AveragesDropTheirRemainder) {
  // One white pixel in black: 255 / 3 = 85 across, then 85 / 3 = 28 down.
  RgbaImage img = filled_px(100, 100, {0, 0, 0, 255});
  set(img, 50, 50, {255, 255, 255, 255});
  blur(img, 1, 1);
  for (int y = 48; y <= 52; ++y)
    for (int x = 48; x <= 52; ++x) {
      // Radius 1 reaches one pixel each way, a 3 x 3 block. The scan covers 5 x 5 so that its
      // outer ring proves the blur spreads no further.
      const bool inside = std::abs(x - 50) <= 1 && std::abs(y - 50) <= 1;
      EXPECT_EQ(at(img, x, y), (inside ? Px{28, 28, 28, 255} : Px{0, 0, 0, 255})) << x << "," << y;
    }

  // 1, 1, 0 in a row: the middle becomes 2 / 3 = 0.
  RgbaImage row = filled_px(3, 1, {1, 0, 0, 0});
  set(row, 2, 0, {0, 0, 0, 0});
  // This case tells truncation from rounding: 2 / 3 would round to 1, while the 28.33 above gives
  // 28 either way. With a single row, the pass down averages a value with itself and changes
  // nothing.
  blur(row, 1, 1);
  EXPECT_EQ(at(row, 1, 0)[0], 0);
  EXPECT_EQ(at(row, 0, 0)[0], 1);  // 1 + 1 + 1 (edge repeated) = 3 / 3

  // Edge pixels weigh more when the window is wider than the image.
  RgbaImage two = filled_px(2, 1, {0, 0, 0, 0});
  set(two, 0, 0, {90, 0, 0, 0});
  blur(two, 2, 1);  // window of 5: 90 x 3 + 0 x 2 at x 0, 90 x 2 + 0 x 3 at x 1
  // The sums are divided by the full window although the image has two pixels: 270 / 5 = 54 here
  // and 180 / 5 = 36 next door.
  EXPECT_EQ(at(two, 0, 0)[0], 54);
  EXPECT_EQ(at(two, 1, 0)[0], 36);
}

TEST(Backdrop, SamplesTheSmokeStretchedAndDarkened) {
  // A 1536 x 1024 black picture with single bright source pixels: the
  // sampled (unblurred) backdrop shows exactly which source pixel each
  // backdrop pixel takes, and the darkening.
  RgbaImage smoke = filled_px(1536, 1024, {0, 0, 0, 255});
  set(smoke, 1532, 1020, {255, 1, 3, 255});  // row 269, column 479
  set(smoke, 3, 0, {255, 255, 255, 255});    // column 1 samples 3 (3.2 x 1)
  set(smoke, 1535, 1023, {255, 255, 255, 255});  // never sampled
  // Source positions are rounded down: column 479 x 3.2 = 1532.8 takes 1532, and row 269 x 1024 /
  // 270 = 1020.2 takes 1020. The last source column and row are therefore skipped.
  const RgbaImage b = sample_smoke_backdrop(&smoke);
  ASSERT_EQ(b.width, 480);
  ASSERT_EQ(b.height, 270);
  // Darkening by 0.45 drops the fraction in each channel: 255 gives 114.75, so 114; 1 gives 0.45,
  // so 0; 3 gives 1.35, so 1.
  EXPECT_EQ(at(b, 479, 269), (Px{114, 0, 1, 255}));
  EXPECT_EQ(at(b, 478, 269), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(b, 1, 0), (Px{114, 114, 114, 255}));
  EXPECT_EQ(at(b, 0, 0), (Px{0, 0, 0, 255}));

  // Any size stretches onto 480 x 270 (a 2 x 2 picture: four quadrants).
  RgbaImage tiny = filled_px(2, 2, {0, 0, 0, 255});
  set(tiny, 1, 1, {200, 200, 200, 0});
  // The halves meet exactly in the middle: 239 x 2 / 480 is just under 1 and takes source column
  // 0, 240 takes column 1; rows 134 and 135 split likewise. The source's zero alpha is dropped.
  const RgbaImage q = sample_smoke_backdrop(&tiny);
  EXPECT_EQ(at(q, 239, 134), (Px{0, 0, 0, 255}));
  EXPECT_EQ(at(q, 240, 135), (Px{90, 90, 90, 255}));  // alpha is always 255
}

TEST(Backdrop, WithoutAPictureItIsUniform) {
  const RgbaImage b = build_smoke_backdrop(nullptr);
  ASSERT_EQ(b.pixels.size(), 480u * 270 * 4);
  for (int y : {0, 135, 269})
    for (int x : {0, 240, 479}) EXPECT_EQ(at(b, x, y), (Px{5, 7, 12, 255}));
}

TEST(Backdrop, TheEmbeddedSmokeDecodesAndBlursSmoothly) {
  const std::optional<RgbaImage> smoke = decode_smoke_backdrop();
  ASSERT_TRUE(smoke);
  EXPECT_EQ(smoke->width, 1536);
  EXPECT_EQ(smoke->height, 1024);
  const RgbaImage b = build_smoke_backdrop(&*smoke);
  // Dark (x 0.45) and soft: neighbours differ by very little after the blur.
  int brightest = 0, steepest = 0;
  for (int y = 0; y < b.height; ++y)
    for (int x = 1; x < b.width; ++x) {
      // x starts at 1 so that the left neighbour exists. Only steps along a row are measured, and
      // blue alone stands for brightness.
      const Px p = at(b, x, y), q = at(b, x - 1, y);
      brightest = std::max<int>(brightest, p[2]);
      steepest = std::max(steepest, std::abs(int(p[2]) - int(q[2])));
      ASSERT_EQ(p[3], 255);
    }
  // 114 is the darkened value of a full 255, and averaging cannot rise above its brightest input.
  EXPECT_LE(brightest, 114);
  // 12 is the blue of the uniform backdrop used without a picture, so a higher value shows that
  // the smoke really came through.
  EXPECT_GT(brightest, 12);
  EXPECT_LE(steepest, 3);
}

TEST(Backdrop, CoverUvCutsTheOverflowEqually) {
  struct Case {
    ImVec2 tex;
    ImRect rect;
    // The margins cut from each side, as a fraction of the texture. For 700 x 700 the shape ratio
    // is 1 against the texture's 1.7778, so 0.5625 of the width stays and (1 - 0.5625) / 2 =
    // 0.21875 goes on the left and on the right.
    float mx, my;
  } cases[] = {
      {{480, 270}, ImRect(0, 0, 1180, 700), 0.025915f, 0.0f},
      {{480, 270}, ImRect(0, 0, 700, 700), 0.21875f, 0.0f},
      {{480, 270}, ImRect(10, 10, 10 + 1600, 10 + 900), 0.0f, 0.0f},
      {{480, 270}, ImRect(0, 0, 400, 600), 0.3125f, 0.0f},
      {{270, 480}, ImRect(0, 0, 1180, 700), 0.0f, 0.333157f},
      {{480, 270}, ImRect(0, 0, 16, 0), 0.0f, 0.444444f},  // height 0 counts as 1: ra = 16
  };
  for (const auto& c : cases) {
    const ImRect uv = backdrop_cover_uv(c.tex, c.rect);
    EXPECT_NEAR(uv.Min.x, c.mx, 1e-4) << c.rect.GetWidth() << "x" << c.rect.GetHeight();
    EXPECT_NEAR(uv.Min.y, c.my, 1e-4) << c.rect.GetWidth() << "x" << c.rect.GetHeight();
    EXPECT_NEAR(uv.Max.x, 1.0f - c.mx, 1e-4);
    EXPECT_NEAR(uv.Max.y, 1.0f - c.my, 1e-4);
  }
}

// Counts what it is asked to create and hands out fake texture ids.
class BackdropCountingStore final : public TextureStore {
 public:
  TextureHandle create(std::string_view key, int width, int height, std::span<const std::uint8_t> rgba,
                       Sampling sampling) override {
    EXPECT_EQ(rgba.size(), static_cast<std::size_t>(width) * height * 4);
    ++created;
    // The span is only a view of the caller's memory, so the bytes are copied for later checks; a
    // new texture replaces them.
    last_pixels.assign(rgba.begin(), rgba.end());
    // The count was raised just before, so ids start at 1 and the first texture's id is not null.
    return std::make_shared<Texture>(Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(created)), width,
                                             height, std::string(key), sampling});
  }
  int created = 0;
  std::vector<std::uint8_t> last_pixels;
};

TEST(Backdrop, BuiltOnceAndHandedToTheGlassPanels) {
  BackdropTextures t;
  // Without a store nothing can be uploaded: the call leaves the backdrop empty, and the panels
  // get no glass. A later call with a store still builds it.
  ensure_backdrop(t, nullptr);
  EXPECT_FALSE(t.backdrop);
  EXPECT_FALSE(glass_backdrop(t, ImRect(0, 0, 10, 10)));

  BackdropCountingStore store;
  ensure_backdrop(t, &store);
  ensure_backdrop(t, &store);
  EXPECT_EQ(store.created, 1);
  ASSERT_TRUE(t.backdrop);
  EXPECT_EQ(t.backdrop->key, "ozo-backdrop-smoke");
  EXPECT_EQ(t.backdrop->sampling, Sampling::Linear);
  EXPECT_EQ(t.backdrop->width, 480);
  const auto glass = glass_backdrop(t, ImRect(0, 0, 1180, 700));
  ASSERT_TRUE(glass);
  EXPECT_EQ(glass->texture, t.backdrop->id);
  EXPECT_EQ(glass->size_px.x, 480);
  EXPECT_EQ(glass->rect.Max.x, 1180);
}

std::string stb_png_of(int w, int h, int channels, std::uint8_t value, std::uint8_t alpha = 255) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < w * h; ++i) {
    // Only a fourth channel takes `alpha`; with three channels that argument has no effect.
    for (int c = 0; c < channels; ++c) px.push_back(c == 3 ? alpha : value);
  }
  std::string out;
  // The encoder may deliver its output in several pieces, so the callback appends. A lambda passed
  // as a C function pointer cannot capture, hence the string travels through `ctx`.
  stbi_write_png_to_func([](void* ctx, void* d, int n) { static_cast<std::string*>(ctx)->append(static_cast<char*>(d), n); },
                         &out, w, h, channels, px.data(), w * channels);
  return out;
}

std::string grey_jpeg(int w, int h, std::uint8_t value) {
  std::vector<std::uint8_t> px(std::size_t(w) * h, value);
  std::string out;
  stbi_write_jpg_to_func([](void* ctx, void* d, int n) { static_cast<std::string*>(ctx)->append(static_cast<char*>(d), n); },
                         &out, w, h, 1, px.data(), 95);
  return out;
}

Result<RgbaImage> decode(const std::string& bytes) {
  // The decoder gets a view, not a copy, so `bytes` must live until the call returns.
  return decode_custom_bg({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(CustomBgDecode, PngAndJpegOnlyWithTheSizeCheckedFirst) {
  auto grey = decode(grey_jpeg(16, 8, 128));
  ASSERT_TRUE(grey) << grey.error().text();
  const Px p = at(*grey, 3, 3);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  // JPEG is lossy even at quality 95, so the grey level gets a tolerance, while the channels must
  // still match each other.
  EXPECT_NEAR(p[0], 128, 2);
  EXPECT_EQ(p[3], 255);

  auto png = decode(stb_png_of(4, 4, 4, 200, 77));
  ASSERT_TRUE(png);
  EXPECT_EQ(at(*png, 0, 0), (Px{200, 200, 200, 77}));  // straight here; the upload premultiplies

  // A PNG head claiming 5000 x 5000 (25 megapixels) is refused before any
  // pixel data is read.
  std::string huge = stb_png_of(1, 1, 3, 0);
  // Writes a big-endian number, as PNG stores them: 5000 becomes 00 00 13 88. Width sits at byte
  // 16 and height at 20, after the 8-byte signature and the header chunk's length and type. The
  // pixel data stays that of a 1 x 1 picture.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) huge[at + i] = char(v >> (24 - 8 * i));
  };
  put32(16, 5000);
  put32(20, 5000);
  struct Bad {
    const char* name;
    // A literal converted without a length ends at its first zero byte, which is why the webp case
    // passes 16. The gif case keeps seven bytes, enough to hold its signature.
    std::string bytes;
    // Only the start is compared, as the truncated PNG's message ends in the decoder's own words.
    std::string error_start;
  } bad[] = {
      {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", "decode: not a PNG or JPEG picture"},
      {"webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "decode: not a PNG or JPEG picture"},
      {"html", "<html>no</html>", "decode: not a PNG or JPEG picture"},
      {"empty", "", "decode: not a PNG or JPEG picture"},
      {"truncated png", stb_png_of(8, 8, 3, 9).substr(0, 40), "decode: "},
      {"too large", huge, "decode: picture too large: 5000x5000"},
  };
  for (const auto& b : bad) {
    auto r = decode(b.bytes);
    ASSERT_FALSE(r) << b.name;
    EXPECT_TRUE(r.error().text().starts_with(b.error_start)) << b.name << ": " << r.error().text();
  }
}

// Runs frame steps until `done` holds (the decode runs on a worker).
template <class F>
bool frames_until(CustomBackground& record, BackdropTextures& t, TextureStore* store, F done) {
  // Gives up after 500 steps with 5 ms sleeps, at least 2.5 seconds, and returns false. The step
  // comes before the check, so `done` sees its result.
  for (int i = 0; i < 500; ++i) {
    custom_bg_frame_step(record, t, store);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(CustomBgDecode, FrameStepUploadsOffThreadDecodesAndDropsWithdrawnPictures) {
  CustomBackground record;
  BackdropTextures t;
  BackdropCountingStore store;
  custom_bg_frame_step(record, t, &store);  // nothing pending: nothing happens
  EXPECT_EQ(store.created, 0);

  record.picture = stb_png_of(3, 2, 4, 255, 128);
  ASSERT_TRUE(frames_until(record, t, &store, [&] { return bool(t.custom_bg); }));
  EXPECT_EQ(t.custom_bg->key, "ozo-custom-bg");
  EXPECT_EQ(t.custom_bg->sampling, Sampling::Linear);
  EXPECT_EQ(t.custom_bg->width, 3);
  EXPECT_FALSE(record.picture);
  EXPECT_TRUE(record.decoded);
  // White at half alpha premultiplied in linear light, handed to ImGui straight.
  std::vector<std::uint8_t> expected{255, 255, 255, 128};
  prepare_texture_pixels(expected);
  // `expected` holds one pixel, so only the first of the six uploaded pixels is compared.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), store.last_pixels.begin()));

  // Undecodable bytes: one line, the texture stays.
  const TextureHandle before = t.custom_bg;
  record.picture = "GIF89a....";
  testing::internal::CaptureStderr();
  // Both conditions are needed: the bytes can be gone from the record while a decode result is
  // still awaited.
  ASSERT_TRUE(frames_until(record, t, &store, [&] { return !t.custom_bg_rx && !record.picture; }));
  // One more step must stay silent, since the captured output has to equal a single line: a failed
  // picture is not tried again.
  custom_bg_frame_step(record, t, &store);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "custom-bg decode failed: decode: not a PNG or JPEG picture\n");
  // `before` keeps the old texture alive, so equal handles mean it is the same one and not a
  // replacement.
  EXPECT_EQ(t.custom_bg, before);
  EXPECT_EQ(store.created, 1);

  // The backend withdrew the picture: the texture goes at the next frame.
  {
    // The record is shared with other threads, so both fields change under one lock. The braces
    // release it before the frame step runs on this same thread.
    std::lock_guard lock(record.mu);
    ++record.generation;
    record.decoded = false;
  }
  custom_bg_frame_step(record, t, &store);
  EXPECT_FALSE(t.custom_bg);
  // A further step after the withdrawal must not bring the texture back; the count stays at the
  // one upload.
  custom_bg_frame_step(record, t, &store);
  EXPECT_EQ(store.created, 1);
}

}  // namespace
}  // namespace ozo::ui
