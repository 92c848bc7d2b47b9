// The side panel, the right column of the main window: who is signed in
// (skin face, name, online mark), the balance with its shortcut to the
// wallet, and below them in a scrolling column the news block and the
// useful links. Redrawn from the App every frame; the + shortcut is its
// only action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/texture.h"
#include "ui/kit/ui_assets.h"

namespace ozo::ui {

struct SidePanelResult {
  bool wallet_clicked = false;  // the balance card's +
};

// Draws the panel into `side` (the side column, screen points). `avatar` is
// the player's skin picture when it is ready (else the default head).
SidePanelResult draw_side_panel(const App& app, const UiAssets& assets, const TextureHandle& avatar, const ImRect& side);

// The balance card's +: the profile page on its wallet tab (shown from the
// next frame), `now` being the GUI input time.
void open_wallet(App& app, double now);

// "{balance} пирр", or "—" while no balance is known.
std::string balance_text(std::optional<std::int64_t> balance);

// The name on the profile card: the display name, else the Minecraft name,
// "OZO_Player" when nobody is signed in.
std::string profile_card_name(const std::optional<Session>& session);

// A skin picture's face and hat regions (fractions of a 64 x 64 skin).
inline const ImRect kSkinFaceUv{0.125f, 0.125f, 0.25f, 0.25f};
inline const ImRect kSkinHatUv{0.625f, 0.125f, 0.75f, 0.25f};
inline constexpr float kSideCardWidth = 282.0f;

}  // namespace ozo::ui
