/*
 * Adapts the page painters to the one function signature a table row needs and holds the rows
 * themselves. The small wrappers unpack PageContext into the arguments each painter takes;
 * painters that already have that signature stand in the table directly. Rows without a rail label
 * keep the empty default.
 */
#include "ui/pages/page_table.h"

#include <array>

#include "ui/pages/browser.h"
#include "ui/pages/friends.h"
#include "ui/pages/home.h"
#include "ui/pages/login.h"
#include "ui/pages/profile_page.h"
#include "ui/pages/settings.h"

namespace ozo::ui {

namespace {

void login(const PageContext& ctx, const ImRect& area) { draw_login_page(ctx.app, area, ctx.glass); }

void registration(const PageContext& ctx, const ImRect& area) { draw_register_page(ctx.app, area, ctx.glass); }

void settings(const PageContext& ctx, const ImRect& region) { settings_page(ctx.app, region); }

void friends(const PageContext& ctx, const ImRect& area) { friends_page(ctx.app, area, ctx.glass); }

void profile(const PageContext& ctx, const ImRect& region) {
  ProfileView view{.assets = &ctx.assets, .glass = ctx.glass};
  // The context is captured by value, so the callback does not depend on the caller's context
  // object. The copy still refers to the same App and assets, which must outlive the view.
  view.remote_texture = [ctx](const std::string& url, const std::string& key, const std::string& family) {
    return page_picture(ctx, url, key, family);
  };
  profile_screen(ctx.app, view, region);
}

// The rail shows its rows in this order.
constexpr std::array<PageEntry, 7> kPages{{
    {.page = Page::Login, .area = PageArea::Content, .draw = login},
    {.page = Page::Register, .area = PageArea::Content, .draw = registration},
    {.page = Page::Home, .area = PageArea::Scrolled, .draw = draw_home_page, .rail_label = "ГЛАВНАЯ", .rail_icon = "◆"},
    {.page = Page::Catalog, .area = PageArea::Centre, .draw = draw_catalog_screen},
    {.page = Page::Friends, .area = PageArea::Centre, .draw = friends, .rail_label = "ДРУЗЬЯ", .rail_icon = "♥"},
    {.page = Page::Profile, .area = PageArea::Centre, .draw = profile, .rail_label = "ПРОФИЛЬ", .rail_icon = "◉"},
    {.page = Page::Settings, .area = PageArea::Centre, .draw = settings, .rail_label = "НАСТРОЙКИ", .rail_icon = "⚙"},
}};

}  // namespace

// The span points at a constant with static storage, so callers may keep it.
std::span<const PageEntry> page_table() { return kPages; }

}  // namespace ozo::ui
