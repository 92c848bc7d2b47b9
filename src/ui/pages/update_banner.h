// The floating banner that offers the restart into a staged update: the
// message, "Перезапустить" and a "✕" that hides it until the next staged
// build.
#pragma once

#include <string_view>

#include <imgui.h>

namespace ozo::ui {

struct UpdateBannerClicks {
  bool restart = false;
  bool dismiss = false;
};

// The banner's row in the current ImGui window: the message, 8 points,
// the restart button, the dismiss control.
UpdateBannerClicks update_banner(std::string_view text);

// The banner in its own area anchored at the bottom centre of the display,
// 18 points above the bottom edge, above every other window of the frame.
UpdateBannerClicks show_update_banner(std::string_view text);

inline constexpr const char* kUpdateBannerArea = "##ozo-update-banner";
inline constexpr std::string_view kUpdateRestartLabel = "Перезапустить";
inline constexpr std::string_view kUpdateDismissLabel = "✕";
inline constexpr std::string_view kUpdateDismissTooltip = "Скрыть";
inline constexpr float kUpdateBannerBottomOffset = 18.0f;

}  // namespace ozo::ui
