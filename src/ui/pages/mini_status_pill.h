// The status pill: a small card in the bottom-right corner of the content
// area that shows the Play flow while the player is elsewhere in the
// launcher, and opens the project's page when clicked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/colour.h"

namespace ozo::ui {

// What the pill drew in the last frame (tests read it).
struct MiniPillLayout {
  bool drawn = false;
  ImRect pill;
  float appear = 0.0f;
};

// Draws the pill (unless hidden) and handles its click: the project becomes
// the selected one (saved) and its page opens.
void draw_mini_status_pill(App& app, const ImRect& area, MiniPillLayout* layout = nullptr);

// The project the pill names: the play instance when it is listed, else the
// selected (or first) instance; its name, or its id for an empty name;
// "Сервер" without any instance.
std::string pill_title(const App& app);

// `title` as it fits `width` in the title's font: whole, or its longest
// prefix followed by "…", or "…" alone.
std::string fit_pill_title(std::string_view title, float width);

// The project a click opens: the play instance (listed or not), else the
// selected one when listed, else the first; none without a list.
std::optional<std::string> pill_target(const App& app);

Color32 pill_phase_colour(const PlayPhase& phase);

// ⌊100 × download fill⌋ in single precision, 0..100.
int pill_percent(const SyncProgress& progress);

// The pill's rectangle in `area` at appear value t, lifted above the update
// banner while it is on screen.
ImRect pill_rect(const ImRect& area, float t, bool banner_shown);

}  // namespace ozo::ui
