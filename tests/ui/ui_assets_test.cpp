/*
 * Checks how embedded pictures are decoded and handed to a texture store. A counting store
 * replaces a real one, so `created` shows how many textures a sequence of calls made. The loading
 * tests call the ensure functions repeatedly on one UiAssets, because a filled slot must be kept
 * while an empty one is tried again, and they read stderr for the reported failures. One of them
 * also feeds the loader from a background-style prefetch that gives up a picture once. The
 * decoding tests cover a round trip, an oversized header, damaged data and a picture without
 * alpha.
 */
#include "ui/kit/ui_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/image.h"

namespace ozo::ui {
namespace {

// Counts what it is asked to create and hands out fake texture ids.
class AssetCountingStore final : public TextureStore {
 public:
  TextureHandle create(std::string_view key, int width, int height, std::span<const std::uint8_t> rgba,
                       Sampling sampling) override {
    // Four bytes per pixel: a 64 x 64 picture must arrive as 16384 bytes. The cast comes first so
    // the product is computed in size_t.
    EXPECT_EQ(rgba.size(), static_cast<std::size_t>(width) * height * 4);
    // Counting before the handle is built makes the fake ids start at 1, so none of them equals a
    // null texture id.
    ++created;
    return std::make_shared<Texture>(
        Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(created)), width, height, std::string(key), sampling});
  }
  int created = 0;
};

TEST(UiAssets, FirstCallFillsEverySlotAndLaterCallsLoadNothing) {
  struct Expected {
    // A pointer to member lets one loop check different slots through `assets.*(e.slot)`.
    TextureHandle UiAssets::*slot;
    const char* key;
    int width, height;
    Sampling sampling;
  } table[] = {
      {&UiAssets::hero_swamp, "ozo-asset-hero-swamp", 1867, 842, Sampling::Nearest},
      {&UiAssets::hero_banner, "ozo-asset-hero-banner", 1867, 842, Sampling::Nearest},
      {&UiAssets::frog_mascot, "ozo-asset-frog-mascot", 1536, 1024, Sampling::Nearest},
      {&UiAssets::frog_avatar, "ozo-asset-frog-avatar", 1536, 1024, Sampling::Nearest},
      {&UiAssets::frog_corner, "ozo-asset-frog-corner", 1698, 926, Sampling::Nearest},
      {&UiAssets::btn_play, "ozo-asset-btn-play", 2172, 724, Sampling::Nearest},
      {&UiAssets::icon_discord, "ozo-asset-icon-discord", 128, 128, Sampling::Linear},
      {&UiAssets::icon_vk, "ozo-asset-icon-vk", 128, 128, Sampling::Linear},
      {&UiAssets::icon_telegram, "ozo-asset-icon-telegram", 128, 128, Sampling::Linear},
      {&UiAssets::default_steve, "ozo-asset-default-steve", 64, 64, Sampling::Nearest},
      {&UiAssets::logo, "ozo-asset-logo", 256, 256, Sampling::Nearest},
  };
  // A picture added to the embedded list must also get a row here, and the created counts of 11
  // and 10 in these tests must follow.
  ASSERT_EQ(embedded_asset_sources().size(), std::size(table));

  UiAssets assets;
  AssetCountingStore store;
  // GoogleTest allows one stderr capture at a time, so a capture has to be fetched before the next
  // one starts.
  testing::internal::CaptureStderr();
  ensure_ui_assets(assets, store);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(store.created, 11);
  for (const auto& e : table) {
    const TextureHandle& t = assets.*(e.slot);
    // This one is an ASSERT because the checks after it dereference the handle.
    ASSERT_TRUE(t) << e.key;
    EXPECT_EQ(t->key, e.key);
    EXPECT_EQ(t->width, e.width) << e.key;
    EXPECT_EQ(t->height, e.height) << e.key;
    EXPECT_EQ(t->sampling, e.sampling) << e.key;
  }

  // Handles compare by the object they point to, so equality after the second call shows that the
  // texture was kept rather than made again with the same contents.
  const TextureHandle logo = assets.logo;
  testing::internal::CaptureStderr();
  ensure_ui_assets(assets, store);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(store.created, 11);
  EXPECT_EQ(assets.logo, logo);
}

TEST(UiAssets, TheSplashDecodesOnlyItsLogo) {
  UiAssets assets;
  AssetCountingStore store;
  ensure_ui_asset(assets, store, &UiAssets::logo);
  EXPECT_EQ(store.created, 1);
  EXPECT_TRUE(assets.logo);
  EXPECT_FALSE(assets.hero_swamp);
  ensure_ui_asset(assets, store, &UiAssets::logo);
  EXPECT_EQ(store.created, 1) << "kept once made";
  ensure_ui_assets(assets, store);
  // One texture existed already, so the full load adds 10 and reaches 11; a total of 12 would mean
  // the logo was made twice.
  EXPECT_EQ(store.created, 11);
}

TEST(UiAssets, BrokenPictureLeavesOnlyItsSlotEmptyAndIsReportedOnEveryCall) {
  // The list is copied so that swapping one picture's bytes does not touch the embedded sources.
  std::vector<AssetSource> sources(embedded_asset_sources().begin(), embedded_asset_sources().end());
  static const std::uint8_t kNotAPicture[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  for (AssetSource& s : sources) {
    if (s.slot == &UiAssets::logo) s.png = kNotAPicture;
  }
  UiAssets assets;
  AssetCountingStore store;
  for (int call = 0; call < 2; ++call) {
    testing::internal::CaptureStderr();
    ensure_ui_assets(assets, store, sources);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix. Together with the single newline it means one
    // report per call, about the broken picture alone.
    EXPECT_EQ(err.rfind("asset decode ozo-asset-logo: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
  EXPECT_FALSE(assets.logo);
  EXPECT_TRUE(assets.default_steve);
  EXPECT_TRUE(assets.hero_swamp);
  // 11 sources less the broken one; the second call retries the logo but creates nothing further.
  EXPECT_EQ(store.created, 10);
}

TEST(UiAssets, APrefetchHandsItsPicturesOverOnceAndABrokenOneIsStillRetriedAndReported) {
  std::vector<AssetSource> sources(embedded_asset_sources().begin(), embedded_asset_sources().end());
  static const std::uint8_t kNotAPicture[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  for (AssetSource& s : sources) {
    if (s.slot == &UiAssets::frog_corner) s.png = kNotAPicture;
  }
  // The lock, condition variable and counter are declared before the prefetch, so they are
  // destroyed after it and its callback cannot outlive them.
  std::mutex mu;
  std::condition_variable cv;
  std::size_t decoded = 0;
  AssetPrefetch prefetch(sources, [&] {
    std::lock_guard lock(mu);
    ++decoded;
    cv.notify_all();
  });
  {
    // Waiting for the full count has the broken picture counted as well, and makes sure decoding
    // is over before the first ensure call. The 60-second limit turns a lost notification into a
    // failure instead of a hang.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return decoded == sources.size(); }));
  }
  UiAssets assets;
  AssetCountingStore store;
  for (int call = 0; call < 2; ++call) {
    testing::internal::CaptureStderr();
    ensure_ui_assets(assets, store, sources, &prefetch);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("asset decode ozo-asset-frog-corner: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
  EXPECT_EQ(store.created, 10);
  EXPECT_FALSE(assets.frog_corner);
  EXPECT_EQ(assets.hero_swamp->width, 1867);
  EXPECT_EQ(assets.logo->key, "ozo-asset-logo");
  std::optional<Result<TextureLevels>> again;
  // The first ensure call already took this picture, so asking again finds nothing.
  EXPECT_EQ(prefetch.take(&UiAssets::hero_swamp, again), AssetPrefetch::Take::NotHere) << "handed over once";
}

TEST(DecodeImage, ChecksTheSizeBeforeDecoding) {
  // One opaque red pixel and one blue pixel with alpha 128. Blue must come back as 255, so the
  // round trip may not premultiply it to 128.
  RgbaImage tiny{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  auto png = encode_png(tiny);
  ASSERT_TRUE(png);
  auto back = decode_image(*png);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->pixels, tiny.pixels);

  // The same file claiming 10000 x 10000 pixels in its header.
  std::vector<std::uint8_t> huge = *png;
  // 0x2710 is 10000, big-endian as PNG stores it. Width sits at byte 16 and height at 20, after
  // the 8-byte signature and the header chunk's length and type. The chunk's checksum is not
  // updated, so the expected message also needs the size check to come before a checksum error.
  const std::uint8_t big[] = {0x00, 0x00, 0x27, 0x10};
  std::copy(big, big + 4, huge.begin() + 16);
  std::copy(big, big + 4, huge.begin() + 20);
  auto refused = decode_image(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "picture too large: 10000x10000");

  EXPECT_FALSE(decode_image({}));
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(decode_image(junk));
  // Cut short after the header: an error, not a crash.
  std::vector<std::uint8_t> cut(png->begin(), png->begin() + 40);
  EXPECT_FALSE(decode_image(cut));
}

TEST(DecodeImage, PictureWithoutAlphaBecomesOpaque) {
  auto img = decode_image(embedded_asset_sources()[0].png);
  ASSERT_TRUE(img);
  // Starting at 3 and stepping by a multiple of 4 stays on alpha bytes; one pixel in 997 is
  // sampled to keep the loop short.
  for (std::size_t i = 3; i < img->pixels.size(); i += 4 * 997) ASSERT_EQ(img->pixels[i], 255);
}

}  // namespace
}  // namespace ozo::ui
