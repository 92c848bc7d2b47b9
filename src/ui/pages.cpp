#include "ui/pages.h"

namespace ozo::ui {

MainWindowPieces main_window_pieces(const PageContext& ctx) {
  (void)ctx;
  MainWindowPieces pieces;

  // backdrop

  // login_page

  // register_page

  // rail

  // project_page

  // home_page

  // settings_page

  // friends_page

  // profile_page

  // side_panel

  // overlays

  return pieces;
}

}  // namespace ozo::ui
