/*
 * Builds the painters of the main window from one page context: each is a closure that takes a
 * region and calls the drawing function of its page, rail, panel or overlay. Nothing is drawn
 * while the set is being built. The closures hold the app and the assets by address, so both must
 * outlive the returned pieces, while the glass view is copied into those that need it.
 */
#include "ui/pages.h"

#include <utility>

#include "ui/settings.h"
#include "ui/storage_move_confirm.h"
#include "ui/mini_status_pill.h"
#include "ui/reinstall_dialog.h"
#include "ui/browser.h"
#include "ui/friends.h"
#include "ui/home.h"
#include "ui/login.h"
#include "ui/nav_rail.h"
#include "ui/profile_page.h"
#include "ui/project_detail.h"
#include "ui/side_panel.h"

namespace ozo::ui {

namespace {

// `first`, then `next`, over the same region.
RegionPainter then(RegionPainter first, RegionPainter next) {
  // An empty painter must not be called, so an empty `first` is dropped; a chain can therefore
  // start from a painter that holds nothing.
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

  // The closure keeps its own copy of the texture handle. Without a backdrop record the handle is
  // null, and paint_backdrop_cover then paints just the ground colour.
  pieces.backdrop = [texture = ctx.backdrop ? ctx.backdrop->backdrop : nullptr](const ImRect& r) {
    paint_backdrop_cover(ImGui::GetWindowDrawList(), r, texture);
  };

  pieces.login_page = [&app, backdrop](const ImRect& area) { draw_login_page(app, area, backdrop); };

  pieces.register_page = [&app, backdrop](const ImRect& area) { draw_register_page(app, area, backdrop); };

  pieces.rail = [app = &ctx.app, assets = &ctx.assets](const ImRect& r) { draw_nav_rail(*app, *assets, r); };

  pieces.project_page = [&app = ctx.app](const ImRect& region) { project_detail_screen(app, region, {}); };

  pieces.home_page = [ctx](const ImRect& r) { draw_home_page(ctx, r); };

  pieces.catalog_page = [ctx](const ImRect& r) { draw_catalog_screen(ctx, r); };

  pieces.settings_page = [&app = ctx.app](const ImRect& region) { settings_page(app, region); };

  pieces.friends_page = [&app, backdrop](const ImRect& area) { friends_page(app, area, backdrop); };

  pieces.profile_page = [&app = ctx.app, assets = &ctx.assets](const ImRect& region) {
    profile_screen(app, ProfileView{.assets = assets}, region);
  };

  pieces.side_panel = [app = &ctx.app, assets = &ctx.assets](const ImRect& r) {
    if (draw_side_panel(*app, *assets, nullptr, r).wallet_clicked) open_wallet(*app, ImGui::GetTime());
  };

  // overlays
  pieces.overlays = then(std::move(pieces.overlays), [&app = ctx.app, backdrop](const ImRect& area) {
    reinstall_dialog(app, area, backdrop);
  });
  pieces.overlays = then(std::move(pieces.overlays), [&app = ctx.app](const ImRect& area) {
    storage_move_confirm(app, area, std::nullopt);
  });
  // Chained last, so the pill is drawn after both dialogs.
  pieces.overlays = then(std::move(pieces.overlays),
                         [&app = ctx.app](const ImRect& area) { draw_mini_status_pill(app, area); });

  return pieces;
}

}  // namespace ozo::ui
