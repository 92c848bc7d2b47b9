/*
 * Checks the home and catalog cards in layers: first the plain functions that sort, filter,
 * measure and word them, then whole pages drawn headless over an App, and last both grids in a
 * real window. The page tests set fields of the App, draw a frame, click at a point and read the
 * same fields back, since the pages keep their outcome there. Those points are worked out by hand
 * from a 1180 x 700 window whose centre column starts at x 220, y 36, so a change of spacing in a
 * page moves them. Banner tests must keep drawing, as pictures load in the background and become
 * textures only in a later frame.
 */
#include "ui/pages/home.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "catalog/banner_source.h"
#include "demo_platform.h"
#include "support/app_harness.h"
#include "support/counting_textures.h"
#include "support/fake_backend.h"
#include "support/imgui_headless.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "ui/kit/fonts.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/pages/browser.h"
#include "ui/pages/server_card.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pages.h"

namespace ozo::ui {
namespace {

using test::HeadlessUi;

// Fields not named here keep their defaults, which is what the tests of a missing version, loader
// or banner rely on.
InstanceInfo inst(std::string id, std::string name, bool official = false, std::int32_t order = 0) {
  InstanceInfo i;
  i.id = std::move(id);
  i.name = std::move(name);
  i.official = official;
  i.order = order;
  return i;
}

// Reduces a list to its ids, so that one comparison checks both which instances are there and
// their order.
std::vector<std::string> ids(const std::vector<InstanceInfo>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}

TEST(HomeCards, SortOfficialThenOrderThenLowerCaseTitleKeepingTies) {
  // The official pair shares order 5, so the lower-cased titles decide: "альфа" before "бета". The
  // rest go by order, -1, 0, then 3, where "mid" comes before the two equal "twin" titles.
  const std::vector<InstanceInfo> list = {
      inst("z", "zeta", false, 0),   inst("b", "Бета", true, 5),  inst("a", "альфа", true, 5),
      inst("n", "", false, -1),      inst("t1", "Twin", false, 3), inst("t2", "twin", false, 3),
      inst("m", "Mid", false, 3),
  };
  EXPECT_EQ(ids(sorted_home_cards(list)), (std::vector<std::string>{"a", "b", "n", "z", "m", "t1", "t2"}));
  // A nameless instance sorts by its id.
  EXPECT_TRUE(cmp_home_cards(inst("abc", ""), inst("x", "bcd")));
  // Titles that differ only in case compare as equal, and the id does not break the tie. Keeping
  // t1 before t2 is therefore up to the sort being stable.
  EXPECT_FALSE(cmp_home_cards(inst("t1", "Twin"), inst("t2", "twin")));
}

// Cards are 220 high with gaps of 24. Width 540 is the first with two columns, (540 - 24) / 2 =
// 258 each; three cards then take two rows, 2 x 220 + 24 = 464. A count of 0 still gives the
// height of one row.
TEST(HomeCards, GridGeometry) {
  struct Case {
    float width;
    std::size_t count;
    int columns;
    float card_width, height;
  } cases[] = {
      {539, 3, 1, 539, 3 * 244 - 24}, {540, 3, 2, 258, 464}, {540, 1, 2, 258, 220},
      {900, 0, 2, 438, 220},          {900, 4, 2, 438, 464}, {300, 1, 1, 300, 220},
  };
  for (const auto& c : cases) {
    const HomeGridGeometry g = home_grid_geometry(c.width, c.count);
    EXPECT_EQ(g.columns, c.columns) << c.width;
    EXPECT_FLOAT_EQ(g.card_width, c.card_width) << c.width;
    EXPECT_FLOAT_EQ(g.height, c.height) << c.width << " " << c.count;
  }
}

TEST(HomeCards, TextsOfACard) {
  // The first line with anything but white space wins, trimmed at both ends, the carriage return
  // included. With no such line the general network error text stands in, so the card is never
  // left without a message.
  EXPECT_EQ(first_error_line("\n  \r\n  HTTP 502 \r\nmore"), "HTTP 502");
  EXPECT_EQ(first_error_line(" \n\t\n"), "Сетевая ошибка");
  EXPECT_EQ(first_error_line(""), "Сетевая ошибка");

  // The initial is a whole character, not a byte: "ё" takes two bytes in UTF-8 and must be
  // upper-cased as one. The name comes first, then the id, then a question mark.
  EXPECT_EQ(card_initial(inst("x", "ёлка")), "Ё");
  EXPECT_EQ(card_initial(inst("swamp", "")), "S");
  EXPECT_EQ(card_initial(inst("", "")), "?");
  InstanceInfo v = inst("v", "V");
  // A missing game version shows as "?" and a missing loader as "vanilla". Of a loader only the
  // name is shown, so "0.16" does not appear below.
  EXPECT_EQ(card_version_line(v), "MC ? · vanilla");
  v.mc_version = "1.20.1";
  v.loader = InstanceLoader{"fabric", "0.16"};
  EXPECT_EQ(card_version_line(v), "MC 1.20.1 · fabric");

  std::unordered_map<std::string, ServerPing> pings;
  pings["up"] = ServerPing{.instance_id = "up", .reachable = true, .players_online = 7, .players_max = 50};
  pings["down"] = ServerPing{.instance_id = "down", .error = "x"};
  // An instance with no entry in the map is still being checked, which differs from an entry that
  // says unreachable. The ping's error text is not part of the status.
  EXPECT_EQ(card_status(pings, "up").text, "ОНЛАЙН  7 / 50");
  EXPECT_EQ(card_status(pings, "down").text, "ОФФЛАЙН");
  EXPECT_EQ(card_status(pings, "new").text, "ПРОВЕРКА…");
}

TEST(CatalogCards, SearchFilterOrderAndColumns) {
  // The fields are spread on purpose: only the first has a description and only the second an
  // address, so those queries can match through that one field alone.
  std::vector<InstanceInfo> list = {inst("swamp-survival", "Болото: Выживание"), inst("fabric-tech", "Fabric: Техника")};
  list[0].description = "Ванильное выживание";
  list[1].server_addr = "tech.example.org:25570";
  struct Case {
    std::string_view query;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"swamp-survival", "fabric-tech"}},
      {"   ", {"swamp-survival", "fabric-tech"}},
      {"  FABRIC  ", {"fabric-tech"}},
      {"БОЛОТО", {"swamp-survival"}},
      {"техника fabric-t", {"fabric-tech"}},  // the name's last word, a blank, the id's start
      {"example.org", {"fabric-tech"}},
      {"ванильное", {"swamp-survival"}},
      {"nothing", {}},
  };
  // Queries are trimmed and matched without regard to case, Cyrillic included. A blank query keeps
  // the whole list in its given order, as filtering does not sort.
  for (const auto& c : cases) EXPECT_EQ(ids(filter_instances_by_query(list, c.query)), c.expected) << c.query;

  // The id "z" would sort after "a", so this holds only because the empty name itself is compared.
  // The next two lines show that the official flag and a lower order each outrank the name.
  EXPECT_TRUE(cmp_catalog_cards(inst("z", ""), inst("a", "a")));  // empty names first
  EXPECT_TRUE(cmp_catalog_cards(inst("z", "z", true), inst("a", "a")));
  EXPECT_TRUE(cmp_catalog_cards(inst("z", "z", false, -2), inst("a", "a")));

  struct Width {
    float width;
    int columns;
  } widths[] = {{539, 1}, {540, 2}, {819, 2}, {820, 3}, {1100, 4}, {10, 1}};
  // The counts fit columns at least 260 wide with gaps of 20: 820 gives (820 - 2 x 20) / 3 = 260,
  // while 819 falls just short and stays at two. Below one column's width, as at 10, there is
  // still one.
  for (const auto& w : widths) EXPECT_EQ(catalog_grid_geometry(w.width).columns, w.columns) << w.width;
  EXPECT_FLOAT_EQ(catalog_grid_geometry(540).card_width, 260);
}

TEST(TextFit, EllipsisFitsTheWidth) {
  HeadlessUi ui;
  ui.frame([] {
    const Font f = font(Family::Proportional, 15);
    const std::string text = "Открытая платформа Minecraft-серверов";
    const float full = text_size(f, text).x;
    // A text exactly as wide as the space must come back whole; the comparison has to allow
    // equality.
    EXPECT_EQ(layout_card_text(f, text, full), text);
    const std::string cut = layout_card_text(f, text, full / 2);
    EXPECT_TRUE(cut.ends_with("…")) << cut;
    EXPECT_LE(text_size(f, cut).x, full / 2);
    // One more character would not fit.
    const std::u32string chars = decode_utf8(cut);
    // Counted in characters, less the ellipsis. Slicing the UTF-8 bytes instead could cut a
    // Cyrillic letter in half.
    const std::size_t kept = chars.size() - 1;
    const std::string longer = encode_utf8(decode_utf8(text).substr(0, kept + 1)) + "…";
    EXPECT_GT(text_size(f, longer).x, full / 2);
    // With no room for a single letter the result is the ellipsis alone, not an empty string.
    EXPECT_EQ(layout_card_text(f, text, 1.0f), "…");
  });
}

// ---------------------------------------------------------------------------
// Frames of the real pages over an App

struct PageFrames {
  // The harness is declared before the app because the app is made from it, and members are
  // destroyed in reverse, so the app goes first.
  test::AppHarness harness;
  std::unique_ptr<App> app = harness.app("http://127.0.0.1:9");
  UiAssets assets;
  HeadlessUi ui;
  // Paints of each page since the last clear(), by name. Reading a page that was not painted gives
  // 0, since operator[] adds the missing entry.
  std::map<std::string, int> drawn;

  // Builds the pieces anew for each frame and puts a counter around the page painters. The page
  // and open project are read from the app at drawing time, so what a click changed shows in the
  // next frame.
  void frame() {
    MainWindowPieces pieces = main_window_pieces({.app = *app, .assets = assets});
    auto wrap = [this](RegionPainter& p, std::string name) {
      // The capture copies the old painter into inner before p is overwritten. Capturing p by
      // reference would make the new painter call itself without end.
      p = [this, inner = p, name](const ImRect& r) {
        ++drawn[name];
        if (inner) inner(r);
      };
    };
    for (PagePiece& page : pieces.pages) {
      if (page.page == Page::Home) wrap(page.paint, "home");
      if (page.page == Page::Catalog) wrap(page.paint, "catalog");
    }
    wrap(pieces.project_page, "project");
    ui.frame([&] {
      render_main_window({.page = app->page, .open_project = app->open_project}, pieces, ImRect(0, 0, 1180, 700));
    });
  }
  // The click draws through frame(), so it can raise the counts too. Clear drawn after a click
  // before checking what a later frame paints.
  void click(ImVec2 at) {
    ui.click_with(at, [this] { frame(); });
  }
};

TEST(HomePage, ACardClickSelectsAndOpensItsProjectAndBackReturns) {
  PageFrames f;
  f.app->page = Page::Home;
  // Listed in the reverse of their sorted order, so opening "first" proves that the click follows
  // the sorted grid and not the list.
  f.app->instances = {inst("second", "Второй", false, 1), inst("first", "Первый", true, 0)};
  f.frame();
  EXPECT_EQ(f.drawn["home"], 1);
  // The first card of the sorted grid: official "first", top-left below the header.
  f.click(ImVec2(300, 420));
  EXPECT_EQ(f.app->open_project, "first");
  EXPECT_EQ(f.app->selected_instance, "first");
  // The choice goes into the config as well as the running state, and both must agree.
  EXPECT_EQ(f.app->config.selected_instance, "first");
  f.drawn.clear();
  f.frame();
  EXPECT_EQ(f.drawn["project"], 1);
  EXPECT_EQ(f.drawn["home"], 0);

  // Only open_project is reset, and home comes back: opening a project lies over the page and
  // leaves app->page alone.
  f.app->open_project.reset();  // what the back button does
  f.drawn.clear();
  f.frame();
  EXPECT_EQ(f.drawn["home"], 1);
  EXPECT_EQ(f.drawn["project"], 0);
}

TEST(HomePage, ErrorCardRetryStartsTheListFetch) {
  PageFrames f;
  f.app->page = Page::Home;
  f.app->instances_error = "\nHTTP 502 Bad Gateway\n";
  f.frame();
  // Header 24 + 200 + 28, title 28 + 14, space 26: the card starts 356 points
  // down; its button sits 56 points above its bottom (156 high).
  f.click(ImVec2(220 + 28 + 24 + 60, 36 + 320 + 156 - 56 + 18));
  // The press drops the old error at once. The receiver still being held shows that the fetch was
  // started and its reply not yet taken.
  EXPECT_FALSE(f.app->instances_error);
  EXPECT_TRUE(f.app->instances_rx);
  EXPECT_TRUE(f.app->last_instances_fetch);
}

// The list error card of home and catalog and the profile header are glass
// over the window backdrop: their panels draw the backdrop's picture.
TEST(GlassPanels, ErrorCardsAndTheProfileHeaderShowTheBackdrop) {
  // No picture is behind this id. The headless frame only records draw commands, and the test
  // looks for the id among them.
  const auto backdrop_texture = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0x5150));
  const GlassBackdrop glass{.texture = backdrop_texture, .size_px = ImVec2(1180, 700), .rect = ImRect(0, 0, 1180, 700)};
  struct Case {
    const char* name;
    Page page;
  } cases[] = {
      {"home error card", Page::Home},
      {"catalog error card", Page::Catalog},
      {"profile header", Page::Profile},
  };
  // Each case has an app and UI of its own. The error and the session are set for all three,
  // though the error is for the cards and the session for the profile header.
  for (const Case& c : cases) {
    test::AppHarness h;
    auto app = h.app("http://127.0.0.1:9");
    app->page = c.page;
    app->instances_error = "HTTP 502 Bad Gateway";
    app->session = test::test_session();
    UiAssets assets;
    HeadlessUi ui;
    const MainWindowPieces pieces = main_window_pieces({.app = *app, .assets = assets, .glass = glass});
    // Paints the page alone, without the main window around it, so no other part of the window can
    // be the one that draws the backdrop.
    ui.frame([&] { pieces.page(c.page)->paint(ImRect(220, 36, 900, 700)); });
    EXPECT_TRUE(test::drawn_with(ui.draw_data(), backdrop_texture)) << c.name;
  }
}

TEST(CatalogPage, ConnectSelectsAndReturnsHomeWhileTheActiveCardDoesNothing) {
  PageFrames f;
  f.app->page = Page::Catalog;
  f.app->instances = {inst("one", "Один"), inst("two", "Два")};
  f.app->selected_instance = "missing";  // not listed: the list's first is active
  f.frame();
  EXPECT_EQ(f.drawn["catalog"], 1);
  // Centre 650 wide at x 220: two columns of (650 - 20) / 2 = 315; the grid
  // starts 104 + 8 points below the page top (36).
  const float cw = (650.0f - 20.0f) / 2.0f;
  // The buttons are aimed at from the card's lower right corner, 60 points in and 28 up. With cw =
  // 315 the two x values are 475 and 810.
  const float y1 = 36 + 104 + 8 + kCatalogCardHeight;
  const ImVec2 first_button(220 + cw - 60, y1 - 28);
  const ImVec2 second_button(220 + cw + 20 + cw - 60, y1 - 28);
  // Sorted by name: "Два" (two) first, "Один" (one) second; "one" is active.
  f.click(second_button);
  // This click has to come first, as the other one leaves the catalog. That "missing" stays
  // selected shows that falling back to the first instance is not written to the app.
  EXPECT_EQ(f.app->page, Page::Catalog) << "the active card's button does nothing";
  EXPECT_EQ(f.app->selected_instance, "missing");
  f.click(first_button);
  EXPECT_EQ(f.app->selected_instance, "two");
  EXPECT_EQ(f.app->page, Page::Home);
}

TEST(CatalogPage, NoMatchOffersTheFilterReset) {
  PageFrames f;
  f.app->page = Page::Catalog;
  f.app->instances = {inst("one", "Один")};
  f.app->catalog_query = "zzz";
  f.frame();
  // 8 + 70 points, the message line, 14 points, then the 160 x 34 button
  // centred in the centre column.
  f.click(ImVec2(220 + 325, 36 + 104 + 8 + 70 + 16 + 14 + 17));
  EXPECT_EQ(f.app->catalog_query, "");
}

// A banner is asked for once; the card paints it, with its glow colours,
// from the frame after it has arrived, and a picture that failed leaves the
// card on its initial.
TEST(HomePage, CardsShowTheirBannerOnceItArrivesAndTheInitialWhenItFailed) {
  test::FakeBackend be;
  // Four bytes a pixel, all zero at first; the loop sets red and alpha, giving opaque red to
  // compare the edge colours with.
  RgbaImage red{8, 4, std::vector<std::uint8_t>(8 * 4 * 4, 0)};
  for (std::size_t p = 0; p < red.pixels.size(); p += 4) red.pixels[p] = red.pixels[p + 3] = 255;
  const auto png = encode_png(red);
  ASSERT_TRUE(png);
  be.route("GET", "/api/launcher/instances/pic/files/art/banner.png",
           test::Answer::bytes(200, std::string(png->begin(), png->end()), "image/png"));
  test::AppHarness harness;
  auto app = harness.app(be.base_url());
  InstanceInfo with = inst("pic", "Картинка", true), gone = inst("gone", "Пропала"), none = inst("none", "Без");
  with.banner = "art/banner.png";
  // A full URL is used as it is, while the relative path above is looked up under the instance's
  // files. No route answers this one, so its fetch fails.
  gone.banner = be.base_url() + "/missing.png";
  app->instances = {with, gone, none};
  app->page = Page::Home;
  UiAssets assets;
  test::CountingTextures store;
  RemoteTextures textures(&store);
  const PageContext ctx{.app = *app, .assets = assets, .remote_textures = &textures};
  HeadlessUi ui;
  auto frame = [&] {
    ui.frame([&] {
      render_main_window({.page = app->page, .open_project = app->open_project}, main_window_pieces(ctx),
                         ImRect(0, 0, 1180, 700));
    });
  };

  frame();
  // Asked for on the first frame (the worker may have finished it already).
  EXPECT_TRUE(app->remote_images->status("banner-pic-art/banner.png"));
  EXPECT_FALSE(app->remote_images->status("banner-none-")) << "no banner, nothing asked for";
  // The deadline turns a reply that does not come into failed checks below instead of a test that
  // hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((app->remote_images->status("banner-pic-art/banner.png") == RemoteImageStatus::Loading ||
          app->remote_images->status("banner-gone-" + *gone.banner) == RemoteImageStatus::Loading) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::testing::internal::CaptureStderr();
  frame();
  frame();
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(app->remote_images->status("banner-gone-" + *gone.banner), RemoteImageStatus::Failed);
  // One texture for three cards: neither the failed picture nor the card without a banner creates
  // one.
  ASSERT_EQ(store.created, 1);
  std::optional<CardBanner> banner, failed;
  ui.frame([&] {
    banner = card_banner(ctx, with);
    failed = card_banner(ctx, gone);
  });
  ASSERT_TRUE(banner);
  EXPECT_FALSE(failed);
  EXPECT_EQ(banner->size_px.x, 8.0f);
  ASSERT_EQ(banner->edge_colours.size(), 32u);
  EXPECT_EQ(banner->edge_colours[0], Color32::opaque(255, 0, 0));
  // The frame before only asked for banners and drew no cards, so the window is drawn again before
  // its draw data is searched.
  frame();
  EXPECT_TRUE(test::drawn_with(ui.draw_data(), banner->texture));
  EXPECT_EQ(be.count("GET", "/api/launcher/instances/pic/files/art/banner.png"), 1u);
  EXPECT_EQ(store.created, 1) << "uploaded once, kept";
}

// A card takes the project preview's picture before the instance's own
// banner, keyed by the preview's change stamp, and keeps its own banner when
// the preview has none.
TEST(HomePage, CardsPreferThePreviewPictureOverTheInstanceBanner) {
  test::FakeBackend be;
  RgbaImage green{4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 0)};
  for (std::size_t p = 0; p < green.pixels.size(); p += 4) green.pixels[p + 1] = green.pixels[p + 3] = 255;
  const auto png = encode_png(green);
  ASSERT_TRUE(png);
  const std::string bytes(png->begin(), png->end());
  be.route("GET", "/api/launcher/instances/pv/preview",
           test::Answer::json(200, R"({"banner_url":"/media/pv.png","updated_at":7})"));
  // A preview without a banner_url, which sends this card back to the instance's own file.
  be.route("GET", "/api/launcher/instances/own/preview", test::Answer::json(200, R"({"updated_at":3})"));
  be.route("GET", "/media/pv.png", test::Answer::bytes(200, bytes, "image/png"));
  be.route("GET", "/api/launcher/instances/own/files/own.png", test::Answer::bytes(200, bytes, "image/png"));
  test::AppHarness harness;
  // The added slash meets the leading slash of "/media/pv.png"; joined carelessly, the path would
  // start with two and miss the route.
  auto app = harness.app(be.base_url() + "/");
  InstanceInfo pv = inst("pv", "Превью"), own = inst("own", "Своя");
  // No route serves this file either, so a picture for "pv" can only have come from its preview.
  pv.banner = "pv-own.png";  // only until the preview has arrived
  own.banner = "own.png";
  UiAssets assets;
  test::CountingTextures store;
  RemoteTextures textures(&store);
  const PageContext ctx{.app = *app, .assets = assets, .remote_textures = &textures};
  HeadlessUi ui;
  std::optional<CardBanner> a, b;
  auto frame = [&] {
    ui.frame([&] {
      a = card_banner(ctx, pv);
      b = card_banner(ctx, own);
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  frame();
  // Waiting alone is not enough: card_banner is asked again each round, because the picture's
  // address is known only after the preview has arrived.
  while ((!a || !b) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    frame();
  }
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // The 7 is the preview's updated_at, so a changed preview gets a new key and is not served the
  // old picture.
  EXPECT_EQ(app->remote_images->status("banner-pv-v7"), RemoteImageStatus::Ready);
  EXPECT_EQ(app->remote_images->status("banner-own-own.png"), RemoteImageStatus::Ready);
  EXPECT_EQ(be.count("GET", "/media/pv.png"), 1u) << "one slash between the base and the preview's path";
}

TEST(HomePage, ScreenshotOfTheGridAgainstTheDevPlatform) {
  OZO_REQUIRE_X_DISPLAY();
  test::TempDir dir("ozo-home-shot");
  devplatform::DemoPlatform platform({.dir = dir.path(), .port = 0, .mirror_port = -1});
  test::AppHarness harness;
  auto app = harness.app(platform.base_url());
  auto list = fetch_instances(platform.base_url());
  ASSERT_TRUE(list) << list.error();
  app->instances = *list;
  PingTargets targets;
  for (const auto& i : *list) targets.emplace_back(i.id, i.server_addr);
  auto rx = spawn_server_pings(std::move(targets));
  while (auto p = rx.recv()) app->pings[p->instance_id] = *p;
  // The loop ends when the channel has nothing more to give; by then each instance must have left
  // a result, reachable or not.
  ASSERT_EQ(app->pings.size(), list->size());
  app->page = Page::Home;

  UiAssets assets;
  // The first frame asks for the previews and the banners; the next ones
  // wait until every preview and then every picture it names has arrived.
  auto banners_settled = [&] {
    // The preview is checked first because its URL and stamp make up the picture's key. A key not
    // yet asked for counts as loading; a failed picture counts as settled, and so does an instance
    // with no picture.
    for (const auto& i : *list) {
      const auto entry = app->preview_cache->entry(i.id);
      if (!entry || entry->loading) return false;
      const PreviewData& preview = entry->items;
      const auto source = banner_source(platform.base_url(), i, preview.banner_url, preview.updated_at, "banner");
      if (source && app->remote_images->status(source->key).value_or(RemoteImageStatus::Loading) ==
                        RemoteImageStatus::Loading)
        return false;
    }
    return true;
  };
  // Made on the first draw, because the window that owns the texture store does not exist before
  // then.
  std::optional<RemoteTextures> textures;
  auto draw = [&](GlWindow& w, int frame) {
    if (!textures) textures.emplace(&w.textures());
    // The first frame must not wait, as nothing has been asked for yet. Later ones wait up to 1000
    // x 10 ms, about 10 s, and then draw anyway.
    if (frame > 0)
      for (int i = 0; i < 1000 && !banners_settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const MainWindowPieces pieces =
        main_window_pieces({.app = *app, .assets = assets, .remote_textures = &*textures});
    render_main_window({.page = app->page, .open_project = app->open_project}, pieces, ImRect(0, 0, 1180, 700));
  };
  auto shot = test::take_screenshot({.name = "home_grid", .frames = 8}, draw);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(textures->size(), list->size()) << "every card, also the one without a banner of its own, shows its "
                                               "preview's picture";
  // The first card's banner: the swamp project's green gradient, not the
  // dark placeholder.
  const auto banner = shot->at(300, 360);
  EXPECT_GT(banner[1], 60) << "green channel of the banner";
  // The status pill of the first card shows its green dot.
  int green = 0;
  // Searches a box around the pill instead of one point, so a small shift of the dot does not
  // matter.
  for (int y = 450; y < 496; ++y)
    for (int x = 250; x < 540; ++x) green += test::near(shot->at(x, y), ACCENT, 12);
  EXPECT_GT(green, 20);

  // A new window: its own textures, so the pictures come afresh.
  app->page = Page::Catalog;
  // The old object points at the first window's store. Once it is reset, draw makes a new one from
  // the second window; the preview cache is kept.
  textures.reset();
  app->remote_images = RemoteImageCache::create(nullptr, nullptr);
  auto catalog = test::take_screenshot({.name = "catalog_grid", .frames = 8}, draw);
  ASSERT_TRUE(catalog) << catalog.error().text();
}

}  // namespace
}  // namespace ozo::ui
