#include "ui/shell/pages.h"

#include <utility>

#include "account/skin_url.h"
#include "ui/pages/settings.h"
#include "ui/pages/storage_move_confirm.h"
#include "ui/pages/mini_status_pill.h"
#include "ui/pages/reinstall_dialog.h"
#include "ui/pages/browser.h"
#include "ui/pages/friends.h"
#include "ui/pages/home.h"
#include "ui/pages/login.h"
#include "ui/pages/nav_rail.h"
#include "ui/pages/play_button.h"
#include "ui/pages/profile_page.h"
#include "ui/pages/project_detail.h"
#include "ui/pages/side_panel.h"

namespace ozo::ui {

namespace {

// `first`, then `next`, over the same region.
RegionPainter then(RegionPainter first, RegionPainter next) {
  if (!first) return next;
  return [first = std::move(first), next = std::move(next)](const ImRect& region) {
    first(region);
    next(region);
  };
}

}  // namespace

MainWindowPieces main_window_pieces(const PageContext& ctx) {
  MainWindowPieces pieces;
  App& app = ctx.app;
  // The picture glass panels show through.
  const std::optional<GlassBackdrop> backdrop = ctx.glass;

  pieces.backdrop = [texture = ctx.backdrop ? ctx.backdrop->backdrop : nullptr](const ImRect& r) {
    paint_backdrop_cover(ImGui::GetWindowDrawList(), r, texture);
  };

  pieces.login_page = [&app, backdrop](const ImRect& area) { draw_login_page(app, area, backdrop); };

  pieces.register_page = [&app, backdrop](const ImRect& area) { draw_register_page(app, area, backdrop); };

  pieces.rail = [app = &ctx.app, assets = &ctx.assets](const ImRect& r) { draw_nav_rail(*app, *assets, r); };

  pieces.project_page = [ctx](const ImRect& region) {
    ProjectPageHooks hooks;
    hooks.picture = [ctx](std::string_view key, std::string_view url) { return page_picture(ctx, url, key); };
    hooks.play_banner = play_banner_hook(ctx);
    project_detail_screen(ctx.app, region, hooks);
  };

  pieces.home_page = [ctx](const ImRect& r) { draw_home_page(ctx, r); };

  pieces.catalog_page = [ctx](const ImRect& r) { draw_catalog_screen(ctx, r); };

  pieces.settings_page = [&app = ctx.app](const ImRect& region) { settings_page(app, region); };

  pieces.friends_page = [&app, backdrop](const ImRect& area) { friends_page(app, area, backdrop); };

  pieces.profile_page = [ctx](const ImRect& region) {
    ProfileView view{.assets = &ctx.assets, .glass = ctx.glass};
    view.remote_texture = [ctx](const std::string& url, const std::string& key, const std::string& family) {
      return page_picture(ctx, url, key, family);
    };
    profile_screen(ctx.app, view, region);
  };

  pieces.side_panel = [ctx](const ImRect& r) {
    App& app = ctx.app;
    TextureHandle avatar;
    if (auto url = skin_picture_url(app.session, app.backend_base, app.skin_revision))
      avatar = page_picture(ctx, *url, skin_texture_key(*url), "ozo-skin").texture;
    if (draw_side_panel(app, ctx.assets, avatar, r).wallet_clicked) open_wallet(app, ImGui::GetTime());
  };

  // overlays
  pieces.overlays = then(std::move(pieces.overlays), [&app = ctx.app, backdrop](const ImRect& area) {
    reinstall_dialog(app, area, backdrop);
  });
  pieces.overlays = then(std::move(pieces.overlays), [&app = ctx.app, backdrop](const ImRect& area) {
    storage_move_confirm(app, area, backdrop);
  });
  pieces.overlays = then(std::move(pieces.overlays),
                         [&app = ctx.app](const ImRect& area) { draw_mini_status_pill(app, area); });

  return pieces;
}

}  // namespace ozo::ui
