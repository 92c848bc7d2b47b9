/*
 * Tests the project page at two levels: its layout and progress functions are called with plain
 * numbers, and the whole screen is drawn in headless ImGui frames. For the latter, PageFixture
 * holds the App, the UI and the hooks; a test changes App state or feeds in mouse and keys, draws
 * frames, then reads the App or the draw list. A change or an input takes effect only when the
 * next frame is drawn. Clicks aim at fixed points of the 1180 by 700 page, so moving a control
 * means changing its point here.
 */
#include "ui/pages/project_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/app_harness.h"
#include "support/counting_textures.h"
#include "support/imgui_headless.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

// The column is 360 wide and ends 24 before the right edge, hence x0 = width - 384. Its usable
// height runs from 48 to height - 24: at 359 the news take it all, at 360 the reviews fit too, and
// 191 + 12 + 157 = 360.
TEST(ProjectPageLayout, RightColumnSplit) {
  // A zero in news_h or reviews_h leaves that height unchecked, and a row with shown = false
  // checks nothing further.
  struct Case {
    float width, height, t;
    bool shown, reviews;
    float news_h, reviews_h, x0;
  } cases[] = {
      {760, 700, 1, false, false, 0, 0, 0},              // exactly 760: no column
      {761, 700, 1, true, true, 0, 0, 761 - 384},
      {761, 700, 0, true, true, 0, 0, 761 - 384 + 376},  // slides in from 376 to the right
      {900, 48 + 359 + 24, 1, true, false, 359, 0, 900 - 384},
      {900, 48 + 360 + 24, 1, true, true, 191, 157, 900 - 384},
  };
  for (const auto& c : cases) {
    const RightColumn col = right_column_split(ImRect(0, 0, c.width, c.height), c.t);
    EXPECT_EQ(col.shown, c.shown) << c.width;
    if (!col.shown) continue;
    EXPECT_EQ(col.has_reviews, c.reviews) << c.height;
    EXPECT_FLOAT_EQ(col.news.Min.x, c.x0);
    EXPECT_FLOAT_EQ(col.news.GetWidth(), 360);
    EXPECT_FLOAT_EQ(col.news.Min.y, 48);
    if (c.news_h > 0) {
      EXPECT_FLOAT_EQ(col.news.GetHeight(), c.news_h);
    }
    if (c.reviews) {
      if (c.reviews_h > 0) {
        EXPECT_FLOAT_EQ(col.reviews.GetHeight(), c.reviews_h);
      }
      EXPECT_FLOAT_EQ(col.reviews.Min.y, col.news.Max.y + 12);
      EXPECT_FLOAT_EQ(col.reviews.Max.y, c.height - 24);
    }
  }
}

TEST(ProjectPageLayout, StarsAndLightboxProgress) {
  // Ratings outside 0 to 5 are clamped, so there are always five stars: -4 reads as 0 and 99 as 5.
  EXPECT_EQ(star_text(3), "★★★☆☆");
  EXPECT_EQ(star_text(0), "☆☆☆☆☆");
  EXPECT_EQ(star_text(-4), "☆☆☆☆☆");
  EXPECT_EQ(star_text(5), "★★★★★");
  EXPECT_EQ(star_text(99), "★★★★★");

  LightboxState box;
  // Opening and closing take 0.32 s each, so 0.16 s after either start the progress is 0.5.
  // Outside that span it holds its end value: 19.0, before closed_at, still gives 1.
  box.opened_at = 10.0;
  EXPECT_FLOAT_EQ(lightbox_progress(box, 10.0), 0.0f);
  EXPECT_FLOAT_EQ(lightbox_progress(box, 10.16), 0.5f);
  EXPECT_FLOAT_EQ(lightbox_progress(box, 11.0), 1.0f);
  box.closing = true;
  box.closed_at = 20.0;
  EXPECT_FLOAT_EQ(lightbox_progress(box, 19.0), 1.0f);
  EXPECT_FLOAT_EQ(lightbox_progress(box, 20.16), 0.5f);
  EXPECT_FLOAT_EQ(lightbox_progress(box, 20.32), 0.0f);

  // All four premultiplied channels scale together and the result is cut, not rounded: 255 * 0.5 =
  // 127.5 gives 127.
  EXPECT_EQ(faded(Color32::premultiplied(200, 100, 50, 255), 0.5f), Color32::premultiplied(100, 50, 25, 127));
}

// A signed-in-less App with one open project whose content is already
// cached, so that no frame starts a fetch.
struct PageFixture {
  test::AppHarness h;
  std::unique_ptr<App> app = h.app("http://127.0.0.1:1");
  HeadlessUi ui{ImVec2(1180, 700)};
  std::vector<std::string> opened;
  // Captures this, so the fixture must stay where it was built. Links the page opens are only
  // recorded in opened.
  ProjectPageHooks hooks{.open_link = [this](std::string_view u) { opened.emplace_back(u); }};

  PageFixture() {
    InstanceInfo p;
    p.id = "p";
    p.name = "Проект";
    p.description = "Описание";
    app->instances = {p};
    app->open_project = "p";
    app->project_detail_anim = 1.0f;
    app->media_cache->check("p");
    app->media_cache->store("p", {{1, "image", "/a.png", "Подпись"}, {2, "video", "https://v/x.mp4", ""}});
    app->news_cache->store("p", {});
    app->reviews_cache->check("p");
    app->reviews_cache->store("p", {});
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) ui.frame([&] { project_detail_screen(*app, ImRect(0, 0, 1180, 700), hooks); });
  }
  void click(ImVec2 at) {
    ui.click_with(at, [this] { frames(1); });
  }
  // Puts a lightbox straight into the App without a click on a tile. opened_at is taken from
  // ImGui's clock so that the opening starts now; a test that needs a video sets is_video
  // afterwards.
  void open_lightbox() {
    LightboxState box;
    box.project_id = "p";
    box.media_id = 1;
    box.url = "http://127.0.0.1:1/a.png";
    box.from_rect[0] = 30, box.from_rect[1] = 400, box.from_rect[2] = 350, box.from_rect[3] = 580;
    box.opened_at = ImGui::GetTime();
    app->lightbox = box;
    frames(30);  // past the 0.32 s opening
  }
};

TEST(ProjectPage, TileOpensTheLightboxAndBackReturns) {
  PageFixture f;
  f.ui.move_mouse(ImVec2(5, 5));
  f.frames(40);  // the tiles' entrance
  f.click(ImVec2(150, 480));
  ASSERT_TRUE(f.app->lightbox);
  EXPECT_EQ(f.app->lightbox->media_id, 1);
  EXPECT_EQ(f.app->lightbox->url, "http://127.0.0.1:1/a.png");
  EXPECT_EQ(f.app->lightbox->caption, "Подпись");
  EXPECT_FALSE(f.app->lightbox->is_video);
  // Dropped without the closing animation, so that the next click meets the page and not the
  // lightbox above it.
  f.app->lightbox.reset();

  f.click(ImVec2(40, 24));  // back button
  EXPECT_FALSE(f.app->open_project);
}

// A gallery tile shows its picture once it is ready, "Загружается…" while it
// loads, and no loading text once it failed (the video's address never gives
// a picture).
TEST(ProjectPage, TilesTellALoadingPictureFromAFailedOne) {
  PageFixture f;
  test::CountingTextures store;
  const TextureHandle shot = store.create("ozo-remote-media-p-0", 64, 36, {}, Sampling::Nearest);
  // The hook below captures this by reference: assigning a new status changes what the next drawn
  // frame gets, with no fetch involved.
  RemoteImage first{.status = RemoteImageStatus::Loading};
  std::vector<std::string> asked;
  f.hooks.picture = [&](std::string_view key, std::string_view url) {
    asked.push_back(std::string(key) + " " + std::string(url));
    return key == "media-http://127.0.0.1:1/a.png" ? first : RemoteImage{.status = RemoteImageStatus::Failed};
  };
  // Finds the text by colour alone: one vertex of exactly 0xB4B4B4 is enough. Text still fading in
  // would have another colour and be missed, so the entrance must be over before the first check.
  auto loading_text_drawn = [&] {
    const ImU32 grey = to_imgui(Color32::hex(0xB4B4B4));
    const ImDrawData* data = f.ui.draw_data();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        if (v.col == grey) return true;
    return false;
  };
  f.ui.move_mouse(ImVec2(5, 5));
  f.frames(40);  // the tiles' entrance
  EXPECT_TRUE(loading_text_drawn());
  EXPECT_EQ(asked.front(), "media-http://127.0.0.1:1/a.png http://127.0.0.1:1/a.png")
      << "relative addresses join the base";

  first = RemoteImage{.status = RemoteImageStatus::Failed};
  f.frames(1);
  EXPECT_FALSE(loading_text_drawn());

  first = RemoteImage{.status = RemoteImageStatus::Ready, .texture = shot};
  f.frames(1);
  EXPECT_TRUE(test::drawn_with(f.ui.draw_data(), shot->id));
  EXPECT_FALSE(loading_text_drawn());
}

// Pictures follow their address: after a refresh that reorders the media
// and replaces the news picture, every tile and card asks for the picture
// of its own address.
TEST(ProjectPage, PicturesAreKeyedByTheirAddressAcrossRefreshes) {
  PageFixture f;
  f.app->news_cache->store("p", {{7, "Новость", "", "/n1.png", false, 0}});
  std::set<std::pair<std::string, std::string>> asked;
  f.hooks.picture = [&](std::string_view key, std::string_view url) {
    asked.emplace(key, url);
    return RemoteImage{.status = RemoteImageStatus::Loading};
  };
  f.ui.move_mouse(ImVec2(5, 5));
  f.frames(40);
  f.app->media_cache->check("p");
  // The first place changes from /a.png to /b.png, media 1 moves to second place, and news 7 keeps
  // its id while its picture changes. A key made from the position or the news id would therefore
  // collect two addresses in asked, which spans both halves of the test.
  f.app->media_cache->store("p", {{3, "image", "/b.png", ""}, {1, "image", "/a.png", ""}});
  f.app->news_cache->store("p", {{7, "Новость", "", "/n2.png", false, 0}});
  f.frames(40);
  std::map<std::string, std::set<std::string>> urls_of_key;
  for (const auto& [key, url] : asked) urls_of_key[key].insert(url);
  for (const auto& [key, urls] : urls_of_key) EXPECT_EQ(urls.size(), 1u) << key << " stands for two pictures";
  for (const char* url : {"/a.png", "/b.png", "/n1.png", "/n2.png"}) {
    const std::string full = "http://127.0.0.1:1" + std::string(url);
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const auto& a) { return a.second == full; })) << url;
  }
}

TEST(ProjectPage, LightboxClosesOnEscapeButNotTwice) {
  PageFixture f;
  f.ui.move_mouse(ImVec2(590, 350));
  f.frames(1);
  f.open_lightbox();
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeysDown[27] = true;
  f.frames(1);
  io.KeysDown[27] = false;
  ASSERT_TRUE(f.app->lightbox);
  EXPECT_TRUE(f.app->lightbox->closing);
  const double closed_at = f.app->lightbox->closed_at;
  // These frames see the key up, so the next press is a new one and not the first still held.
  f.frames(2);
  io.KeysDown[27] = true;  // Escape during the closing changes nothing
  f.frames(1);
  io.KeysDown[27] = false;
  ASSERT_TRUE(f.app->lightbox);
  EXPECT_EQ(f.app->lightbox->closed_at, closed_at);
  f.frames(30);
  EXPECT_FALSE(f.app->lightbox);
}

TEST(ProjectPage, LightboxClosesOnTheBackdropNotOnThePicture) {
  PageFixture f;
  f.open_lightbox();
  f.click(ImVec2(590, 350));  // the picture, in the middle of the panel
  ASSERT_TRUE(f.app->lightbox);
  EXPECT_FALSE(f.app->lightbox->closing);
  f.click(ImVec2(40, 680));  // the dark backdrop beside the panel
  ASSERT_TRUE(f.app->lightbox);
  EXPECT_TRUE(f.app->lightbox->closing);
  // The click only marks the lightbox as closing; it leaves the App once frames have been drawn
  // past the 0.32 s.
  f.frames(30);
  EXPECT_FALSE(f.app->lightbox);
  EXPECT_TRUE(f.app->open_project);  // the page under it got no click
}

TEST(ProjectPage, LightboxCloseButtonAndVideoButton) {
  PageFixture f;
  f.open_lightbox();
  f.click(ImVec2(1180 - 34, 34));
  ASSERT_TRUE(f.app->lightbox);
  EXPECT_TRUE(f.app->lightbox->closing);
  f.frames(30);

  f.open_lightbox();
  // The point that does nothing on a picture now acts as the video's button: the click hands the
  // address to open_link and starts the closing too.
  f.app->lightbox->is_video = true;
  f.app->lightbox->url = "https://v/x.mp4";
  f.click(ImVec2(590, 350));
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://v/x.mp4"});
  ASSERT_TRUE(f.app->lightbox);
  EXPECT_TRUE(f.app->lightbox->closing);
}

// open_project still holds "p" when the list is emptied, so drawing the frame has to notice the
// missing project and clear it.
TEST(ProjectPage, AProjectThatLeftTheListClosesThePage) {
  PageFixture f;
  f.app->instances.clear();
  f.frames(1);
  EXPECT_FALSE(f.app->open_project);
}

}  // namespace
}  // namespace ozo::ui
