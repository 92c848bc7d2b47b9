#include "ui/pages.h"

#include "ui/profile_page.h"

namespace ozo::ui {

MainWindowPieces main_window_pieces(const PageContext& ctx) {
  MainWindowPieces pieces;

  // backdrop

  // login_page

  // register_page

  // rail

  // project_page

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
