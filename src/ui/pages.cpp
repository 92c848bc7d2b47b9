#include "ui/pages.h"

#include "ui/browser.h"
#include "ui/friends.h"
#include "ui/home.h"
#include "ui/login.h"
#include "ui/profile_page.h"

namespace ozo::ui {

MainWindowPieces main_window_pieces(const PageContext& ctx) {
  MainWindowPieces pieces;
  App& app = ctx.app;
  // The picture glass panels show through; none while no backdrop exists.
  const std::optional<GlassBackdrop> backdrop;

  // backdrop

  pieces.login_page = [&app, backdrop](const ImRect& area) { draw_login_page(app, area, backdrop); };

  pieces.register_page = [&app, backdrop](const ImRect& area) { draw_register_page(app, area, backdrop); };

  // rail

  // project_page

  pieces.home_page = [ctx](const ImRect& r) { draw_home_page(ctx, r); };

  pieces.catalog_page = [ctx](const ImRect& r) { draw_catalog_screen(ctx, r); };

  // settings_page

  pieces.friends_page = [&app, backdrop](const ImRect& area) { friends_page(app, area, backdrop); };

  pieces.profile_page = [&app = ctx.app, assets = &ctx.assets](const ImRect& region) {
    profile_screen(app, ProfileView{.assets = assets}, region);
  };

  // side_panel

  // overlays

  return pieces;
}

}  // namespace ozo::ui
