#include "ui/pages.h"

#include <utility>

#include "ui/settings.h"
#include "ui/storage_move_confirm.h"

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

  // backdrop

  // login_page

  // register_page

  // rail

  // project_page

  // home_page

  pieces.settings_page = [&app = ctx.app](const ImRect& region) { settings_page(app, region); };

  // friends_page

  // profile_page

  // side_panel

  // overlays
  pieces.overlays = then(std::move(pieces.overlays), [&app = ctx.app](const ImRect& area) {
    storage_move_confirm(app, area, std::nullopt);
  });

  return pieces;
}

}  // namespace ozo::ui
