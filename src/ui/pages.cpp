#include "ui/pages.h"

#include "ui/nav_rail.h"
#include "ui/profile_page.h"
#include "ui/side_panel.h"

namespace ozo::ui {

MainWindowPieces main_window_pieces(const PageContext& ctx) {
  MainWindowPieces pieces;

  pieces.backdrop = [texture = ctx.backdrop ? ctx.backdrop->backdrop : nullptr](const ImRect& r) {
    paint_backdrop_cover(ImGui::GetWindowDrawList(), r, texture);
  };

  // login_page

  // register_page

  pieces.rail = [app = &ctx.app, assets = &ctx.assets](const ImRect& r) { draw_nav_rail(*app, *assets, r); };

  // project_page

  // home_page

  // settings_page

  // friends_page

  pieces.profile_page = [&app = ctx.app, assets = &ctx.assets](const ImRect& region) {
    profile_screen(app, ProfileView{.assets = assets}, region);
  };

  pieces.side_panel = [app = &ctx.app, assets = &ctx.assets](const ImRect& r) {
    if (draw_side_panel(*app, *assets, nullptr, r).wallet_clicked) open_wallet(*app, ImGui::GetTime());
  };

  // overlays

  return pieces;
}

}  // namespace ozo::ui
