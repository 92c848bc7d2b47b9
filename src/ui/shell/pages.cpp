/*
 * Builds the set of painters that render_main_window calls, binding each region to the function
 * that draws it. Nothing is drawn while the set is built; the work happens when the frame invokes
 * the closures. They hold copies of the context or references to the App, so the App must outlive
 * the returned pieces. The overlays are chained into a single painter that runs them in the order
 * they were added.
 */
#include "ui/shell/pages.h"

#include <utility>

#include "account/skin_url.h"
#include "ui/pages/mini_status_pill.h"
#include "ui/pages/nav_rail.h"
#include "ui/pages/page_table.h"
#include "ui/pages/play_button.h"
#include "ui/pages/project_detail.h"
#include "ui/pages/reinstall_dialog.h"
#include "ui/pages/side_panel.h"
#include "ui/pages/storage_move_confirm.h"

namespace ozo::ui {

namespace {

// `first`, then `next`, over the same region.
RegionPainter then(RegionPainter first, RegionPainter next) {
  // The first overlay is chained onto an empty painter. Calling an empty std::function throws, so
  // `next` is returned alone in that case.
  if (!first) return next;
  return [first = std::move(first), next = std::move(next)](const ImRect& region) {
    first(region);
    next(region);
  };
}

}  // namespace

MainWindowPieces main_window_pieces(const PageContext& ctx) {
  MainWindowPieces pieces;
  // The picture glass panels show through.
  const std::optional<GlassBackdrop> backdrop = ctx.glass;

  // The texture is picked when the pieces are built; without a backdrop in the context it is null.
  pieces.backdrop = [texture = ctx.backdrop ? ctx.backdrop->backdrop : nullptr](const ImRect& r) {
    paint_backdrop_cover(ImGui::GetWindowDrawList(), r, texture);
  };

  for (const PageEntry& entry : page_table())
    pieces.pages.push_back({entry.page, entry.area, [ctx, draw = entry.draw](const ImRect& r) { draw(ctx, r); }});

  pieces.rail = [app = &ctx.app, assets = &ctx.assets](const ImRect& r) { draw_nav_rail(*app, *assets, r); };

  pieces.project_page = [ctx](const ImRect& region) {
    ProjectPageHooks hooks;
    hooks.picture = [ctx](std::string_view key, std::string_view url) { return page_picture(ctx, url, key); };
    hooks.play_banner = play_banner_hook(ctx);
    project_detail_screen(ctx.app, region, hooks);
  };

  pieces.side_panel = [ctx](const ImRect& r) {
    App& app = ctx.app;
    // Stays empty when the session yields no skin picture URL; the panel is drawn either way.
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
