// The project page and its lightbox through the real window path, with the
// content the development platform serves.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/instances.h"
#include "demo_platform.h"
#include "support/app_harness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "ui/pages/project_detail.h"
#include "ui/pages/remote_texture.h"

namespace ozo::ui {
namespace {

using namespace std::chrono_literals;

template <class T>
bool wait_settled(const ProjectCache<std::vector<T>>& cache, std::string_view id) {
  for (int i = 0; i < 2000; ++i) {
    auto e = cache.entry(id);
    if (e && !e->loading) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(ProjectPageScreenshot, PageAndLightboxAgainstTheDevelopmentPlatform) {
  OZO_REQUIRE_X_DISPLAY();
  test::TempDir dir("ozo-project-shot");
  devplatform::DemoPlatform platform({.dir = dir.path() / "platform", .port = 0, .mirror_port = -1});
  test::AppHarness h;
  auto app = h.app(platform.base_url());
  auto list = fetch_instances(platform.base_url());
  ASSERT_TRUE(list) << list.error();
  app->instances = *list;
  const std::string id = "swamp-survival";
  app->open_project = id;
  app->project_detail_anim = 1.0f;
  // The first frame starts the three fetches; wait for them before the shot.
  read_content<MediaItem>(app->media_cache, app->backend_base, id, media_fetch(), app->gui_context);
  read_content<NewsItem>(app->news_cache, app->backend_base, id, news_fetch(), app->gui_context);
  read_content<ReviewItem>(app->reviews_cache, app->backend_base, id, reviews_fetch(), app->gui_context);
  ASSERT_TRUE(wait_settled(*app->media_cache, id));
  ASSERT_TRUE(wait_settled(*app->news_cache, id));
  ASSERT_TRUE(wait_settled(*app->reviews_cache, id));
  ASSERT_EQ(app->media_cache->entry(id)->items.size(), 5u);
  ASSERT_EQ(app->news_cache->entry(id)->items.size(), 3u);
  ASSERT_EQ(app->reviews_cache->entry(id)->items.size(), 3u);

  const ImRect area(0, 0, 1180, 700);
  // The page's pictures through the remote-image cache: the first frame asks
  // for them, the next wait until each has arrived or failed.
  std::optional<RemoteTextures> textures;
  ProjectPageHooks hooks;
  hooks.picture = [&](std::string_view key, std::string_view url) {
    return get_remote_texture(*textures, *app->remote_images, url, key);
  };
  // Pictures are keyed by their address.
  const auto media = app->media_cache->entry(id)->items;
  const auto news = app->news_cache->entry(id)->items;
  auto media_key = [&](std::size_t n) {
    return "media-" + resolve_content_url(app->backend_base, media.at(n).url).value_or("");
  };
  std::string news_key;
  for (const NewsItem& item : news)
    if (item.id == 2) news_key = "news-" + resolve_content_url(app->backend_base, item.image_url).value_or("");
  ASSERT_FALSE(news_key.empty());
  const std::vector<std::string> keys = {media_key(0), media_key(1), media_key(4), news_key};
  auto settled = [&] {
    for (const auto& k : keys)
      if (app->remote_images->status(k).value_or(RemoteImageStatus::Loading) == RemoteImageStatus::Loading) return false;
    return true;
  };
  auto draw = [&](GlWindow& w, int frame) {
    if (!textures) textures.emplace(&w.textures());
    if (frame > 0)
      for (int i = 0; i < 1500 && !settled(); ++i) std::this_thread::sleep_for(10ms);
    project_detail_screen(*app, area, hooks);
  };
  testing::internal::CaptureStderr();  // the video's address is no picture
  auto page = test::take_screenshot({.name = "project_page", .width = 1180, .height = 700, .frames = 90}, draw);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(app->remote_images->status(media_key(0)), RemoteImageStatus::Ready);
  EXPECT_EQ(app->remote_images->status(news_key), RemoteImageStatus::Ready);
  EXPECT_EQ(app->remote_images->status(media_key(4)), RemoteImageStatus::Failed);
  // The first gallery tile and the second news card show the project's green
  // pictures, not their dark loading fills.
  EXPECT_GT(page->at(180, 535)[1], 70);
  EXPECT_GT(page->at(960, 330)[1], 70);
  // The news panel's pinned card has the accent border; the reviews panel
  // sits below it in the right column.
  const RightColumn col = right_column_split(area, 1.0f);
  ASSERT_TRUE(col.has_reviews);
  EXPECT_TRUE(test::near(page->at(int(col.news.Min.x) + 180, int(col.news.Min.y) + 7), Color32::opaque(14, 14, 16), 4));

  LightboxState box;
  box.project_id = id;
  box.media_id = 9;
  box.url = "https://example.invalid/trailer.mp4";
  box.caption = "Трейлер";
  box.is_video = true;
  box.from_rect[0] = 24, box.from_rect[1] = 400, box.from_rect[2] = 344, box.from_rect[3] = 580;
  box.opened_at = -1e9;  // fully open from the first frame
  app->lightbox = box;
  auto light = test::take_screenshot({.name = "project_lightbox", .width = 1180, .height = 700, .frames = 6},
                                     [&](GlWindow&, int) { project_detail_screen(*app, area, {}); });
  ASSERT_TRUE(light) << light.error().text();
  // The panel without its picture yet, the dark play disc at its centre,
  // the backdrop darkening the page beside it.
  EXPECT_TRUE(test::near(light->at(200, 200), Color32::opaque(20, 20, 22), 3));
  EXPECT_TRUE(test::near(light->at(590, 350), Color32::opaque(255, 255, 255), 3));  // the play triangle
  const auto beside = light->at(20, 690);
  EXPECT_LT(beside[0] + beside[1] + beside[2], 60);
  ASSERT_TRUE(app->lightbox);
}

}  // namespace
}  // namespace ozo::ui
