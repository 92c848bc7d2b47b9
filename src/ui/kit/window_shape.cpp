/*
 * Rounds the window's corners in two independent ways. apply_window_shape works on the window
 * itself: it asks the target once to prefer rounded corners and, if refused, sets a region of
 * rectangles that follows the window's size. punch_window_corners works on the drawn picture and
 * fades out what lies beyond the corner arcs, so it must be added after everything it is to cut.
 */
#include "ui/kit/window_shape.h"

#include "ui/kit/gl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/kit/painters.h"

namespace ozo::ui {

namespace {

constexpr int kMaxRegionRadius = 14;
constexpr int kCornerSegments = 12;

// Pixels cut from one end of row y by the corner circles.
int row_inset(int y, int height, int radius) {
  // Distance to the nearer of the top and bottom edges, so one formula serves both ends. With
  // radius 14, row 0 has dy = 13.5 and dx = 3.71, and 14 - 3.71 - 0.5 = 9.79 rounds up to 10
  // pixels cut.
  const int from_edge = std::min(y, height - 1 - y);
  if (from_edge >= radius) return 0;
  const double dy = radius - (from_edge + 0.5);
  const double dx = std::sqrt(std::max(0.0, double(radius) * radius - dy * dy));
  // Pixel x is inside when its centre x + 0.5 lies at or beyond radius - dx.
  return std::max(0, static_cast<int>(std::ceil(radius - dx - 0.5)));
}

void set_punch_blend(const ImDrawList*, const ImDrawCmd*) {
  // destination x (1 - source alpha) for colour and alpha alike.
  glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

int region_radius(PixelSize size) {
  // The radius is at most half of either side: a window 20 pixels wide gets 10. A side of one
  // pixel gives 0, raised to 1 here and clamped back to 0 by rounded_region.
  const int r = std::min({size.width / 2, size.height / 2, kMaxRegionRadius});
  return r == 0 ? 1 : r;
}

std::vector<RegionRect> rounded_region(PixelSize size, int radius) {
  std::vector<RegionRect> rects;
  if (size.width <= 0 || size.height <= 0) return rects;
  radius = std::clamp(radius, 0, std::min(size.width, size.height) / 2);
  for (int y = 0; y < size.height; ++y) {
    const int inset = row_inset(y, size.height, radius);
    const int width = size.width - 2 * inset;
    if (width <= 0) continue;
    // A row with the same inset as the one above extends that rectangle, so the straight middle of
    // the window is a single tall one. Equal insets mean equal widths, so comparing x is enough.
    if (!rects.empty() && rects.back().x == inset && rects.back().y + rects.back().height == y) {
      ++rects.back().height;
    } else {
      rects.push_back({inset, y, width, 1});
    }
  }
  return rects;
}

void apply_window_shape(WindowShapeMemory& memory, ShapeTarget& target) {
  if (!target.found()) return;
  // The preference is asked for only once. If accepted, no region is ever set; if refused, this
  // call and later ones go on to the region.
  if (!memory.preference_tried) {
    memory.preference_tried = true;
    if (target.prefer_rounded_corners()) {
      memory.preference_accepted = true;
      return;
    }
  } else if (memory.preference_accepted) {
    return;
  }
  const auto size = target.size();
  if (!size || size->width <= 0 || size->height <= 0 || *size == memory.last_region) return;
  const auto rects = rounded_region(*size, region_radius(*size));
  if (rects.empty()) return;
  // The size is remembered only on success, so a failed set_region is tried again on the next
  // call.
  if (target.set_region(rects)) memory.last_region = *size;
}

void punch_window_corners(ImDrawList* dl, const ImRect& w, float radius) {
  if (radius <= 0.0f) return;
  const ImU32 cut = IM_COL32(0, 0, 0, 255);
  const ImU32 keep = IM_COL32(0, 0, 0, 0);
  constexpr float kPi = std::numbers::pi_v<float>;
  struct Corner {
    ImVec2 point, centre;
    float a0;
  };
  // Each corner has its point, its circle's centre and the angle where its quarter turn begins.
  // With y pointing down, angles grow clockwise: the top-left arc runs from pi (left) to 1.5 pi
  // (up).
  const Corner corners[] = {
      {w.Min, ImVec2(w.Min.x + radius, w.Min.y + radius), kPi},
      {ImVec2(w.Max.x, w.Min.y), ImVec2(w.Max.x - radius, w.Min.y + radius), 1.5f * kPi},
      {w.Max, ImVec2(w.Max.x - radius, w.Max.y - radius), 0.0f},
      {ImVec2(w.Min.x, w.Max.y), ImVec2(w.Min.x + radius, w.Max.y - radius), 0.5f * kPi},
  };
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  for (const Corner& c : corners) {
    // The corner point, then per arc step an outer vertex (cut) and an
    // inner one (kept): a fan to the outer arc and a one-pixel fading band.
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back({c.point, cut});
    for (int i = 0; i <= kCornerSegments; ++i) {
      const float a = c.a0 + 0.5f * kPi * static_cast<float>(i) / kCornerSegments;
      const ImVec2 dir(std::cos(a), std::sin(a));
      // The band straddles the arc by half a pixel on each side, so the cut is at half strength
      // exactly on the radius.
      vertices.push_back({ImVec2(c.centre.x + dir.x * (radius + 0.5f), c.centre.y + dir.y * (radius + 0.5f)), cut});
      vertices.push_back({ImVec2(c.centre.x + dir.x * (radius - 0.5f), c.centre.y + dir.y * (radius - 0.5f)), keep});
    }
    for (int i = 0; i < kCornerSegments; ++i) {
      // Outer and inner vertices alternate after the corner point: with base 0 and i 0 these are
      // 1, 2, 3 and 4. The first triangle fills towards the corner; the other two form the fading
      // band.
      const std::uint32_t outer = base + 1 + 2 * i, inner = outer + 1, next_outer = outer + 2, next_inner = outer + 3;
      indices.insert(indices.end(), {base, outer, next_outer});
      indices.insert(indices.end(), {outer, inner, next_inner});
      indices.insert(indices.end(), {outer, next_inner, next_outer});
    }
  }
  // Callbacks run in draw-list order at render time, so the blend applies to this mesh alone.
  // Without the reset, later drawing would only erase.
  dl->AddCallback(set_punch_blend, nullptr);
  add_mesh(dl, vertices, indices);
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace ozo::ui
