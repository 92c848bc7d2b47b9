#include "ui/pages.h"

#include "ui/profile_page.h"
#include "ui/project_detail.h"

namespace ozo::ui {

MainWindowPieces main_window_pieces(const PageContext& ctx) {
  MainWindowPieces pieces;

  // backdrop

  // login_page

  // register_page

  // rail

  pieces.project_page = [&app = ctx.app](const ImRect& region) { project_detail_screen(app, region, {}); };

  // home_page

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
