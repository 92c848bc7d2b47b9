// The profile page ("Личный кабинет"): header, six tabs and the selected
// tab's body, the toasts, and the pieces of the tabs that tests reach.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/painters.h"
#include "ui/pages/remote_texture.h"
#include "ui/kit/texture.h"
#include "ui/kit/ui_assets.h"

namespace ozo::ui {

// What the page needs besides the App.
struct ProfileView {
  const UiAssets* assets = nullptr;  // may be null (headless)
  // A picture from the network by address, texture key and family (see
  // ui/pages/remote_texture.h). Empty: no pictures from the network.
  std::function<RemoteImage(const std::string& url, const std::string& key, const std::string& family)>
      remote_texture;
  // The window backdrop behind the header's glass panel; none headless.
  std::optional<GlassBackdrop> glass;
};

// One frame of the page over `region`.
void profile_screen(App& app, const ProfileView& view, const ImRect& region);

// Geometry of the tab bar: the rectangle of tab `index` for a page whose
// region starts at `origin` and is `region_width` wide. A region too narrow
// for the tabs' own widths narrows every tab alike, so that the bar ends 28
// points inside the region, where the separator ends.
ImRect profile_tab_rect(ImVec2 origin, std::size_t index, float region_width = 1e9f);

// One card of the overview.
struct InfoCard {
  std::string label;
  std::string value;
  std::optional<std::string> hint;
  std::optional<std::string> copy_value;  // a click copies it; the card lights up
  bool operator==(const InfoCard&) const = default;
};

// The six cards of the overview from the account snapshot. The favourite
// server is the one the statistics name, else "—" (the selected instance is
// no favourite).
std::vector<InfoCard> overview_cards(const AccountMe& me, std::int64_t now);

// Where the front view of a skin lands in a rectangle: the scale s and the
// figure's top-left corner (the figure is 2a + 8 by 32 skin pixels).
struct SkinFigureGeometry {
  float scale = 0.0f;
  ImVec2 origin;
  float arm = 4.0f;  // a: 3 when slim
};
SkinFigureGeometry skin_figure_geometry(const ImRect& rect, bool slim);

// Paints the front of a skin picture (64×64, or the older 64×32 layout with
// mirrored left limbs and no outer layer but the hat) into `rect`.
void paint_skin_front(ImDrawList* dl, const ImRect& rect, const Texture& skin, bool slim);

}  // namespace ozo::ui
