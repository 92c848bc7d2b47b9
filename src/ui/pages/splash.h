// The start-up splash: a dark pill with the logo, the current start-up
// step, a spinner and a progress bar, drawn into the transparent 420 × 64
// strip while the start-up checks run.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/startup_checks.h"
#include "ui/kit/texture.h"
#include "ui/kit/ui_assets.h"

namespace ozo::ui {

// What the splash reads of the App.
struct SplashView {
  std::string_view step_text;
  std::span<const CheckKind> checks;  // the checks the bar counts
  const CheckStates& states;
  // The bar fills no further than this share of its track, whatever the
  // checks say: the App's share of the splash's minimum time.
  float bar_limit = 1.0f;
  // The logo's slot; with a store, the splash loads it first.
  UiAssets* assets = nullptr;
  TextureStore* textures = nullptr;
};

// One frame of the splash over `area` (the whole window). Asks for the
// next frame after 30 ms, so the spinner turns without input.
void splash_screen(const SplashView& view, const ImRect& area);

// Keeps U+0000-007F, U+00A0-024F, U+0400-04FF, "–", "—", "•" and "…",
// drops every other character, then trims white space at both ends.
std::string renderable_text(std::string_view text);

// At most 38 characters: the first 37 and "…" when longer.
std::string fit_status_text(std::string_view text);

// Share of the listed checks that passed or warned, 0..1; an empty list
// gives 0.
float splash_progress(std::span<const CheckKind> checks, const CheckStates& states);

inline constexpr float kSplashWidth = 420.0f;
inline constexpr float kSplashHeight = 64.0f;
inline constexpr double kSplashRepaintSeconds = 0.030;

}  // namespace ozo::ui
