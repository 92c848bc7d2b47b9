/*
 * Tests how a fetched picture becomes a texture, with a local HTTP backend and a store that counts
 * uploads. The first get for a key starts the fetch and reports Loading; the cache decodes in the
 * background, and a later get makes the upload on the calling thread. Each test therefore asks,
 * waits for the decode and asks again. Between them they cover reuse, replacement within a family,
 * the upload budget per frame, failure, and running without a store.
 */
#include "ui/pages/remote_texture.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <thread>

#include "support/fake_backend.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;

class RemoteCountingStore final : public TextureStore {
 public:
  TextureHandle create(std::string_view key, int width, int height, std::span<const std::uint8_t>,
                       Sampling sampling) override {
    ++created;
    // The counter is raised before it serves as the texture id, so ids start at 1: each handle is
    // distinct and none has a null id. The pixels are ignored.
    return std::make_shared<Texture>(Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(created)), width,
                                             height, std::string(key), sampling});
  }
  int created = 0;
};

std::string png(int w, int h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 200)};
  auto bytes = encode_png(img);
  return std::string(bytes->begin(), bytes->end());
}

// Polls until the key is no longer Loading. A key that was never asked for has no status and ends
// the wait at once, so get must come first. After 10 s it returns without failing, and the
// caller's own checks then show the problem.
void wait_decoded(RemoteImageCache& cache, const std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (cache.status(key) == RemoteImageStatus::Loading && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
}

TEST(RemoteTextures, UploadsOnceOnTheAskingThreadAndDropsOldVersions) {
  test::FakeBackend be;
  be.route("GET", "/a.png", test::Answer::bytes(200, png(16, 8), "image/png"));
  be.route("GET", "/b.png", test::Answer::bytes(200, png(8, 24), "image/png"));
  auto cache = RemoteImageCache::create(nullptr, nullptr);
  RemoteCountingStore store;
  RemoteTextures textures(&store);

  const std::string a = be.base_url() + "/a.png", b = be.base_url() + "/b.png";
  RemoteImage first = textures.get(*cache, a, "pd-x-v1", "pd-x");
  EXPECT_EQ(first.status, RemoteImageStatus::Loading);
  EXPECT_FALSE(first.texture);
  wait_decoded(*cache, "pd-x-v1");

  // The first ask after the decode returns the texture at once.
  RemoteImage ready = textures.get(*cache, a, "pd-x-v1", "pd-x");
  ASSERT_TRUE(ready.texture);
  EXPECT_EQ(ready.status, RemoteImageStatus::Ready);
  EXPECT_EQ(ready.texture->key, "ozo-remote-pd-x-v1");
  EXPECT_EQ(ready.texture->width, 16);
  EXPECT_EQ(ready.texture->sampling, Sampling::Nearest);
  // png fills all four channels with 200, yet the edge colour comes back with alpha 255.
  EXPECT_EQ(ready.edges[0], (Rgba8{200, 200, 200, 255}));
  EXPECT_EQ(textures.get(*cache, a, "pd-x-v1", "pd-x").texture, ready.texture);
  EXPECT_EQ(store.created, 1);

  // A new preview stamp: the old texture goes as soon as the new key is asked.
  EXPECT_FALSE(textures.get(*cache, b, "pd-x-v2", "pd-x").texture);
  // Both keys belong to the family "pd-x", so asking for v2 removes v1 while v2 is still loading,
  // and for a moment no texture is held.
  EXPECT_EQ(textures.size(), 0u);
  wait_decoded(*cache, "pd-x-v2");
  EXPECT_EQ(textures.get(*cache, b, "pd-x-v2", "pd-x").texture->height, 24);
  EXPECT_EQ(store.created, 2);
}

// Pictures that arrive together are uploaded over several frames, each
// frame within its budget, every level made before the UI thread sees it.
TEST(RemoteTextures, PicturesArrivingTogetherSpreadOverFrames) {
  test::FakeBackend be;
  for (int i = 0; i < 4; ++i)
    be.route("GET", "/p" + std::to_string(i) + ".png", test::Answer::bytes(200, png(1024, 512), "image/png"));
  auto cache = RemoteImageCache::create(nullptr, nullptr);
  RemoteCountingStore store;
  RemoteTextures textures(&store);
  auto url = [&](int i) { return be.base_url() + "/p" + std::to_string(i) + ".png"; };
  for (int i = 0; i < 4; ++i) textures.get(*cache, url(i), "p" + std::to_string(i));
  // All four are decoded before the first frame, so the spreading measured below comes from the
  // upload budget and not from the order of arrival.
  for (int i = 0; i < 4; ++i) wait_decoded(*cache, "p" + std::to_string(i));

  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(800, 600);
  unsigned char* atlas = nullptr;
  int aw = 0, ah = 0;
  // ImGui needs a display size and a built font atlas before NewFrame, even though nothing here is
  // shown.
  io.Fonts->GetTexDataAsAlpha8(&atlas, &aw, &ah);
  std::vector<int> per_frame;
  int frames = 0;
  // The limit of 10 frames ends the loop if uploads stall; the count check after it then fails
  // instead of the test hanging.
  while (store.created < 4 && frames < 10) {
    ImGui::NewFrame();
    const int before = store.created;
    for (int i = 0; i < 4; ++i) {
      RemoteImage pic = textures.get(*cache, url(i), "p" + std::to_string(i));
      if (pic.texture) {
        EXPECT_EQ(pic.texture->width, 1024);
        EXPECT_EQ(pic.texture->height, 512);
      }
    }
    per_frame.push_back(store.created - before);
    ImGui::Render();
    ++frames;
  }
  ImGui::DestroyContext(ctx);
  EXPECT_EQ(store.created, 4);
  // 2.7 MiB with its levels each: one per frame.
  EXPECT_EQ(per_frame, (std::vector<int>{1, 1, 1, 1}));
}

TEST(RemoteTextures, FailedIsToldApartAndHeadlessStaysUntextured) {
  test::FakeBackend be;
  be.route("GET", "/a.png", test::Answer::bytes(200, png(4, 4), "image/png"));
  auto cache = RemoteImageCache::create(nullptr, nullptr);
  // With no store there is nowhere to upload to, so a good picture stops at Decoded with a null
  // texture, while a missing one still reports Failed.
  RemoteTextures headless(nullptr);
  testing::internal::CaptureStderr();
  headless.get(*cache, be.base_url() + "/none.png", "gone");
  headless.get(*cache, be.base_url() + "/a.png", "a");
  wait_decoded(*cache, "gone");
  wait_decoded(*cache, "a");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(headless.get(*cache, be.base_url() + "/none.png", "gone").status, RemoteImageStatus::Failed);
  const RemoteImage a = headless.get(*cache, be.base_url() + "/a.png", "a");
  EXPECT_EQ(a.status, RemoteImageStatus::Decoded);
  EXPECT_FALSE(a.texture);
}

}  // namespace
}  // namespace ozo::ui
