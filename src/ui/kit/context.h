// What the theme keeps per ImGui context: animation values, the frame
// request of the current frame and the font faces. Dropped with the context.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <imgui.h>

#include "ui/kit/fonts.h"

namespace ozo::ui {

struct FontBake;

struct UiState {
  struct Animation {
    float from = 0.0f;
    float to = 0.0f;
    double changed_at = 0.0;
  };
  std::unordered_map<ImGuiID, Animation> animations;

  // Seconds from now until the earliest frame asked for; none when no one asked.
  std::optional<double> repaint_in;

  // Faces keyed by family and size in quarter points.
  using FaceKey = std::pair<Family, int>;
  FontDefinitions font_defs;
  std::map<FaceKey, ImFont*> faces;
  // Faces baked with the large faces' smaller set of glyphs.
  std::set<FaceKey> large_faces;
  std::set<FaceKey> wanted_faces;
  // Glyph ranges built at run time; the atlas reads them at every rebuild.
  std::deque<std::vector<ImWchar>> owned_ranges;
  // The atlas being baked on a worker, if any.
  std::shared_ptr<FontBake> font_bake;
  // Device pixels per point: faces are baked this much larger, so text stays
  // sharp where the display scales the window (Windows at 150 % or 200 %).
  float font_density = 1.0f;
  // ImGui's default face: its family and size in points (0: none).
  Family default_family = Family::Proportional;
  float default_points = 0.0f;
};

// The state of the current ImGui context, created on first use.
UiState& ui_state();

// How often a turning spinner is drawn: it moves, but a frame of software
// GL costs too much to draw it flat out.
inline constexpr double kSpinnerFrameSeconds = 0.12;

// Asks the frame loop for another frame, now or after `seconds`.
void request_repaint();
void request_repaint_after(double seconds);

// For the frame loop, after a frame: the delay until the earliest requested
// frame (0 = at once), or none; clears the request.
std::optional<double> take_repaint_request();

}  // namespace ozo::ui
