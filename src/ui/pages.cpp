#include "ui/pages.h"

#include "ui/browser.h"
#include "ui/home.h"
#include "ui/profile_page.h"

namespace ozo::ui {

MainWindowPieces main_window_pieces(const PageContext& ctx) {
  MainWindowPieces pieces;

  // backdrop

  // login_page

  // register_page

  // rail

  // project_page

  pieces.home_page = [ctx](const ImRect& r) { draw_home_page(ctx, r); };

  pieces.catalog_page = [ctx](const ImRect& r) { draw_catalog_screen(ctx, r); };

  // settings_page

  // friends_page

  pieces.profile_page = [&app = ctx.app, assets = &ctx.assets](const ImRect& region) {
    profile_screen(app, ProfileView{.assets = assets}, region);
  };

  // side_panel

  // overlays

  return pieces;
}

}  // namespace ozo::ui
