/*
 * Turns rectangles, polygons and colour rings into vertices on an ImGui draw list. Rectangles go
 * through add_rounded_rect, which builds an outline in the list's shared path buffer; the ImGui
 * fill or stroke call that follows consumes and clears that path. Polygons take ImGui's convex
 * fill when their shape allows it and are otherwise cut into triangles that end in add_mesh. The
 * panel, glow and badge painters stack several such shapes, and because later shapes cover earlier
 * ones, the order of their calls is part of the look.
 */
#include "ui/kit/painters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "ui/kit/context.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Positive when o, a, b turn clockwise on screen: (0,0), (1,0), (1,1) gives 1. Zero means the
// three points lie on one line or coincide.
float cross(ImVec2 o, ImVec2 a, ImVec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Twice the signed area; positive when the points run clockwise on screen
// (y down), the order ImGui's anti-aliased fill expects.
float signed_area2(std::span<const ImVec2> pts) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // The modulo pairs the last point with the first, which closes the outline; a clockwise unit
    // square sums to 2.
    const ImVec2 a = pts[i], b = pts[(i + 1) % pts.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

// Clockwise outline of a rectangle with four corner radii, each limited to
// half the shorter side.
void path_rounded_rect(ImDrawList* dl, const ImRect& r, CornerRadii radii) {
  // The outer max matters for a rectangle of negative size: std::clamp is undefined when its upper
  // bound is below its lower one.
  const float limit = std::max(0.0f, std::min(r.GetWidth(), r.GetHeight()) * 0.5f);
  auto clamp = [limit](float v) { return std::clamp(v, 0.0f, limit); };
  const float nw = clamp(radii.nw), ne = clamp(radii.ne), sw = clamp(radii.sw), se = clamp(radii.se);
  auto corner = [dl](ImVec2 centre, float radius, ImVec2 sharp, float a0) {
    if (radius < 0.5f) {
      dl->PathLineTo(sharp);
    } else {
      dl->PathArcTo(centre, radius, a0, a0 + kPi * 0.5f);
    }
  };
  // Angles grow clockwise on screen, starting from the right, so this quarter turn runs from pi
  // (left) to 1.5 pi (top). Taking the corners in the order nw, ne, se, sw keeps the whole outline
  // clockwise.
  corner(ImVec2(r.Min.x + nw, r.Min.y + nw), nw, r.Min, kPi);
  corner(ImVec2(r.Max.x - ne, r.Min.y + ne), ne, ImVec2(r.Max.x, r.Min.y), kPi * 1.5f);
  corner(ImVec2(r.Max.x - se, r.Max.y - se), se, r.Max, 0.0f);
  corner(ImVec2(r.Min.x + sw, r.Max.y - sw), sw, ImVec2(r.Min.x, r.Max.y), kPi * 0.5f);
  // Arcs that meet (a pill's ends) repeat a point; a zero-length segment
  // would bend the outline's anti-aliasing there.
  auto& path = dl->_Path;
  auto same = [](ImVec2 a, ImVec2 b) { return std::abs(a.x - b.x) < 1e-3f && std::abs(a.y - b.y) < 1e-3f; };
  // Compacts the path in place, `kept` being the length of the cleaned prefix. The entire buffer
  // is treated as this outline, so the path must be empty on entry; the fill and stroke calls in
  // add_rounded_rect leave it so.
  int kept = 0;
  for (int i = 0; i < path.Size; ++i) {
    if (kept > 0 && same(path[i], path[kept - 1])) continue;
    path[kept++] = path[i];
  }
  while (kept > 1 && same(path[kept - 1], path[0])) --kept;
  path.resize(kept);
}

void add_triangles_flat(ImDrawList* dl, std::span<const ImVec2> pts, std::span<const std::uint32_t> tris, ImU32 col) {
  std::vector<MeshVertex> verts;
  verts.reserve(pts.size());
  for (ImVec2 p : pts) verts.push_back({p, col});
  add_mesh(dl, verts, tris);
}

// Ear clipping of a simple polygon given clockwise on screen.
std::vector<std::uint32_t> triangulate(std::span<const ImVec2> pts) {
  std::vector<std::uint32_t> idx(pts.size());
  for (std::uint32_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::vector<std::uint32_t> tris;
  // Each pass cuts off one corner, so n points give n - 2 triangles. For six points, three are cut
  // here and the fan after the loop adds the last one.
  while (idx.size() > 3) {
    bool clipped = false;
    const std::size_t n = idx.size();
    for (std::size_t i = 0; i < n && !clipped; ++i) {
      const std::uint32_t a = idx[(i + n - 1) % n], b = idx[i], c = idx[(i + 1) % n];
      if (cross(pts[a], pts[b], pts[c]) <= 0.0f) continue;  // reflex or flat corner
      bool empty = true;
      for (std::uint32_t k : idx) {
        if (k == a || k == b || k == c) continue;
        // A point on the border of the candidate triangle counts as inside, so an ear that merely
        // touches another vertex is refused too.
        if (cross(pts[a], pts[b], pts[k]) >= 0 && cross(pts[b], pts[c], pts[k]) >= 0 &&
            cross(pts[c], pts[a], pts[k]) >= 0) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      tris.insert(tris.end(), {a, b, c});
      // Removing the corner makes `i` and `n` stale, so `clipped` ends the inner loop and the
      // outer one starts over with the new size.
      idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
    }
    if (!clipped) break;  // not a simple polygon: fan the rest
  }
  for (std::size_t i = 1; i + 1 < idx.size(); ++i) tris.insert(tris.end(), {idx[0], idx[i], idx[i + 1]});
  return tris;
}

}  // namespace

void add_rounded_rect(ImDrawList* dl, const RoundedRect& s) {
  if (s.texture || s.fill.a != 0) {
    // Changing the texture can start a new draw command, so it is pushed only when it differs from
    // the current one.
    const bool push = s.texture && s.texture != dl->_CmdHeader.TextureId;
    if (push) dl->PushTextureID(s.texture);
    // Remembers where this shape's vertices begin, so that the uv mapping below touches them and
    // nothing drawn earlier.
    const int first = dl->VtxBuffer.Size;
    path_rounded_rect(dl, s.rect, s.radii);
    dl->PathFillConvex(to_imgui(s.fill));
    if (s.texture) {
      // Maps each vertex position linearly from the rectangle to `uv`. The final `true` clamps the
      // result, which keeps the anti-aliased fringe just outside the rectangle from sampling
      // beyond the uv area.
      ImGui::ShadeVertsLinearUV(dl, first, dl->VtxBuffer.Size, s.rect.Min, s.rect.Max, s.uv.Min, s.uv.Max, true);
    }
    if (push) dl->PopTextureID();
  }
  if (s.stroke_width > 0.0f && s.stroke.a != 0) {
    // Half a point inside, as ImGui's own outlines, so that 1-point lines on
    // whole coordinates stay sharp.
    const ImRect inner(s.rect.Min.x + 0.5f, s.rect.Min.y + 0.5f, s.rect.Max.x - 0.5f, s.rect.Max.y - 0.5f);
    // The radii shrink by the same half point as the rectangle, so the outline's curves keep the
    // centres of the fill's curves.
    const CornerRadii radii{std::max(0.0f, s.radii.nw - 0.5f), std::max(0.0f, s.radii.ne - 0.5f),
                            std::max(0.0f, s.radii.sw - 0.5f), std::max(0.0f, s.radii.se - 0.5f)};
    path_rounded_rect(dl, inner, radii);
    dl->PathStroke(to_imgui(s.stroke), ImDrawFlags_Closed, s.stroke_width);
  }
}

void add_polygon(ImDrawList* dl, std::span<const ImVec2> points, Color32 fill) {
  if (points.size() < 3 || fill.a == 0) return;
  std::vector<ImVec2> pts(points.begin(), points.end());
  // Both the turn test below and triangulate expect clockwise points, so callers may pass either
  // order.
  if (signed_area2(pts) < 0.0f) std::reverse(pts.begin(), pts.end());
  bool convex = true;
  for (std::size_t i = 0; i < pts.size() && convex; ++i) {
    // With clockwise points, a single negative turn marks a dent. Zero is accepted, so repeated
    // points or points along a straight side do not force the slower path.
    convex = cross(pts[i], pts[(i + 1) % pts.size()], pts[(i + 2) % pts.size()]) >= 0.0f;
  }
  if (convex) {
    dl->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), to_imgui(fill));
    return;
  }
  add_triangles_flat(dl, pts, triangulate(pts), to_imgui(fill));
}

void add_mesh(ImDrawList* dl, std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) {
  if (vertices.empty() || indices.empty()) return;
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  dl->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
  // Must be read after PrimReserve, which may start a new vertex offset and reset the counter, and
  // before PrimWriteVtx, which advances it.
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (const MeshVertex& v : vertices) dl->PrimWriteVtx(v.pos, uv, v.colour);
  for (std::uint32_t i : indices) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

void paint_glass_panel(ImDrawList* dl, const ImRect& rect, CornerRadii radii,
                       const std::optional<GlassBackdrop>& backdrop, GlassStyle style) {
  const float x0 = rect.Min.x, y0 = rect.Min.y, x1 = rect.Max.x, y1 = rect.Max.y;

  if (backdrop) {
    const ImRect& b = backdrop->rect;
    const float bw = b.GetWidth(), bh = b.GetHeight();
    ImRect uv(0, 0, 1, 1);
    // Expresses the panel as fractions of the backdrop, so the picture seems to continue behind
    // it: a panel from x 200 to 400 over a backdrop from 0 to 800 gets u 0.25 to 0.5. An empty
    // backdrop rectangle keeps the full 0 to 1 range, avoiding a division by zero.
    if (bw > 0.0f && bh > 0.0f) {
      uv = ImRect((x0 - b.Min.x) / bw, (y0 - b.Min.y) / bh, (x1 - b.Min.x) / bw, (y1 - b.Min.y) / bh);
    }
    add_rounded_rect(dl, {.rect = rect, .radii = radii, .fill = TEXT_BRIGHT, .texture = backdrop->texture, .uv = uv});
  }

  add_rounded_rect(dl, {.rect = rect, .radii = radii, .fill = Color32::black_alpha(style.shade())});

  if (style.tint().a != 0) add_rounded_rect(dl, {.rect = rect, .radii = radii, .fill = style.tint()});

  auto light = [&](float ax, float ay, float bx, float by, int alpha) {
    add_rounded_rect(dl, {.rect = ImRect(ax, ay, bx, by),
                          .radii = CornerRadii::same(0.5f),
                          .fill = Color32::premultiplied(255, 255, 255, static_cast<std::uint8_t>(alpha))});
  };
  if (style.edge_light() != 0) {
    // Integer arithmetic throughout: an edge_light of 64 gives t = 21, then alphas 13 at the
    // bottom, 7 on the right and 5 on the left. Each strip is inset by the radii of the corners it
    // runs between.
    const int t = style.edge_light() / 3;
    light(x0 + radii.sw, y1 - 1.6f, x1 - radii.se, y1 - 0.6f, 5 * t / 8);
    light(x1 - 1.6f, y0 + radii.ne, x1 - 0.6f, y1 - radii.se, 3 * t / 8);
    light(x0 + 0.6f, y0 + radii.nw, x0 + 1.6f, y1 - radii.sw, t / 4);
  }
  if (style.top_light() != 0) light(x0 + radii.nw, y0 + 0.8f, x1 - radii.ne, y0 + 1.8f, style.top_light() / 4);

  if (style.rim() != 0) {
    add_rounded_rect(dl, {.rect = rect, .radii = radii, .stroke_width = 1.0f, .stroke = GLASS_OUTLINE});
    // The first outline covers the outermost point; this inset puts the dark line at about 1.2 to
    // 2.2 points inside, just past it, with radii reduced to match.
    auto shrink = [](float r) { return std::max(0.0f, r - 1.2f); };
    add_rounded_rect(dl, {.rect = ImRect(x0 + 1.2f, y0 + 1.2f, x1 - 1.2f, y1 - 1.2f),
                          .radii = {shrink(radii.nw), shrink(radii.ne), shrink(radii.sw), shrink(radii.se)},
                          .stroke_width = 1.0f,
                          .stroke = Color32::black_alpha(static_cast<std::uint8_t>(style.rim() / 3))});
  }
}

void paint_soft_glow(ImDrawList* dl, const ImRect& rect, CornerRadii radii, float spread, float intensity) {
  const float k = std::clamp(intensity, 0.0f, 2.0f);
  // Paints from the widest layer to the narrowest. These are filled shapes rather than rings, so
  // they overlap and build up towards the rectangle, and they cover its inside as well.
  for (int i = 0; i <= 13; ++i) {
    const float d = 1.0f - static_cast<float>(i + 1) / 14.0f;
    // At intensity 1 the widest layer has d = 13/14 and alpha 39, and the last three layers
    // truncate to 0 and are skipped. At intensity 2 the cap of 60 takes effect.
    const int a = static_cast<int>(std::clamp(d * d * 0.18f * k * 255.0f, 0.0f, 60.0f));
    if (a == 0) continue;
    const float e = (d + 0.05f) * spread;
    const float f = static_cast<float>(a) / 255.0f;
    // The colour is scaled by the layer's own alpha, as premultiplied form needs: alpha 39 gives
    // 10, 13, 7.
    const Color32 fill = Color32::premultiplied(static_cast<std::uint8_t>(65.5f * f), static_cast<std::uint8_t>(91.0f * f),
                                                static_cast<std::uint8_t>(46.0f * f), static_cast<std::uint8_t>(a));
    add_rounded_rect(dl, {.rect = ImRect(rect.Min.x - e, rect.Min.y - e, rect.Max.x + e, rect.Max.y + e),
                          .radii = {radii.nw + e, radii.ne + e, radii.sw + e, radii.se + e},
                          .fill = fill});
  }
}

void paint_gradient_glow_border(ImDrawList* dl, const ImRect& rect, std::span<const Color32> colours, float width,
                                float opacity, float corner_radius) {
  // Written as a negated comparison so that a NaN opacity also returns here.
  if (!(opacity > 0.0f) || colours.size() < 4) return;
  const float x0 = rect.Min.x, y0 = rect.Min.y, x1 = rect.Max.x, y1 = rect.Max.y;
  const float w = x1 - x0, h = y1 - y0;
  float r = std::isnan(w) ? h * 0.5f : std::min(w, h) * 0.5f;
  r = std::min(r, std::max(corner_radius, 0.0f));
  const float sx = std::max(w - 2.0f * r, 0.0f), sy = std::max(h - 2.0f * r, 0.0f);
  // The lower bound of 1 keeps colour_at from dividing by zero when the rectangle is empty.
  const float perimeter = std::max(2.0f * kPi * r + 2.0f * (sx + sy), 1.0f);

  struct PathPoint {
    ImVec2 pos;
    ImVec2 out;     // outward normal (straight edges)
    ImVec2 centre;  // arc centre (arcs)
    float angle = 0.0f;
    bool arc = false;
    float s = 0.0f;
  };
  // Four edges of 13 points and four arcs of 8 make 84. This number also sizes the index and
  // vertex arrays and bounds their loops, so changing a step count means changing them together.
  std::array<PathPoint, 84> path;
  std::size_t n = 0;
  auto edge = [&](ImVec2 start, ImVec2 dir, float length, ImVec2 out, float s0) {
    for (int j = 0; j <= 12; ++j) {
      const float t = static_cast<float>(j) / 12.0f;
      path[n++] = {ImVec2(start.x + dir.x * t * length, start.y + dir.y * t * length), out, {}, 0.0f, false,
                   s0 + t * length};
    }
  };
  auto arc = [&](ImVec2 centre, float a0, float s0) {
    // Starts at 1 because the edge before it has already placed the point at k = 0.
    for (int k = 1; k <= 8; ++k) {
      const float travelled = static_cast<float>(k) / 8.0f * kPi * 0.5f;
      const float angle = travelled + a0;
      path[n++] = {ImVec2(centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)), {}, centre, angle, true,
                   s0 + r * travelled};
    }
  };
  const float quarter = kPi * r * 0.5f;
  edge(ImVec2(x0 + r, y0), ImVec2(1, 0), sx, ImVec2(0, -1), 0.0f);
  arc(ImVec2(x1 - r, y0 + r), -kPi * 0.5f, sx);
  edge(ImVec2(x1, y0 + r), ImVec2(0, 1), sy, ImVec2(1, 0), sx + quarter);
  arc(ImVec2(x1 - r, y1 - r), 0.0f, sx + sy + quarter);
  edge(ImVec2(x1 - r, y1), ImVec2(-1, 0), sx, ImVec2(0, 1), sx + sy + 2 * quarter);
  arc(ImVec2(x0 + r, y1 - r), kPi * 0.5f, 2 * sx + sy + 2 * quarter);
  edge(ImVec2(x0, y1 - r), ImVec2(0, -1), sy, ImVec2(-1, 0), 2 * sx + sy + 3 * quarter);
  arc(ImVec2(x0 + r, y0 + r), kPi, 2 * sx + 2 * sy + 3 * quarter);

  const std::size_t count = colours.size();
  auto colour_at = [&](float s) {
    const float x = s / perimeter;
    // Position along the ring in units of colours, wrapping at the end: with four colours, s at
    // 3/8 of the perimeter gives q = 1.5, halfway between colours 1 and 2. The last colour blends
    // back into the first, so the ring has no seam.
    const float q = (x - std::floor(x)) * static_cast<float>(count);
    const float fl = std::floor(q);
    // The modulo also covers rounding that brings q up to `count` itself.
    const std::size_t i = static_cast<std::size_t>(fl) % count;
    const std::size_t next = (i + 1) % count;
    const float f = q - fl;
    auto channel = [f](std::uint8_t a, std::uint8_t b) {
      return static_cast<std::uint8_t>(std::clamp(b * f + a * (1.0f - f), 0.0f, 255.0f));
    };
    return std::array<std::uint8_t, 3>{channel(colours[i].r, colours[next].r), channel(colours[i].g, colours[next].g),
                                       channel(colours[i].b, colours[next].b)};
  };

  std::array<std::uint32_t, 84 * 6> indices;
  // Point p owns vertex 2p on the border and 2p + 1 outside it. Each step joins p to its successor
  // with two triangles, and the last joins back to point 0.
  for (std::uint32_t p = 0; p < 84; ++p) {
    const std::uint32_t q = (p + 1) % 84;
    const std::array<std::uint32_t, 6> tri{2 * p, 2 * p + 1, 2 * q + 1, 2 * p, 2 * q + 1, 2 * q};
    std::copy(tri.begin(), tri.end(), indices.begin() + 6 * p);
  }

  // Pairs of width factor and alpha. With width 10 and opacity 1 the bands reach 3.5, 6.5 and 10
  // points; their overlap makes the glow strongest at the border.
  constexpr std::array<std::pair<float, float>, 3> kLayers{{{0.35f, 220.0f}, {0.65f, 140.0f}, {1.0f, 70.0f}}};
  std::array<MeshVertex, 168> verts;
  for (const auto& [width_factor, alpha_factor] : kLayers) {
    const float reach = width_factor * width;
    const int alpha = static_cast<int>(std::clamp(alpha_factor * opacity, 0.0f, 255.0f));
    if (!(reach > 0.0f) || alpha == 0) continue;
    const float a = static_cast<float>(alpha);
    for (std::size_t p = 0; p < 84; ++p) {
      const PathPoint& pt = path[p];
      const auto rgb = colour_at(pt.s);
      // Channels are scaled to three quarters of the alpha: 255 at alpha 140 becomes 105.
      const Color32 inner = Color32::premultiplied(
          static_cast<std::uint8_t>(rgb[0] * 0.75f * a / 255.0f), static_cast<std::uint8_t>(rgb[1] * 0.75f * a / 255.0f),
          static_cast<std::uint8_t>(rgb[2] * 0.75f * a / 255.0f), static_cast<std::uint8_t>(alpha));
      // Arc points are pushed out from the arc's centre, so the glow stays round even with r = 0,
      // where the arc's border points all fall on the corner.
      const ImVec2 outer = pt.arc ? ImVec2(pt.centre.x + (r + reach) * std::cos(pt.angle),
                                           pt.centre.y + (r + reach) * std::sin(pt.angle))
                                  : ImVec2(pt.pos.x + pt.out.x * reach, pt.pos.y + pt.out.y * reach);
      verts[2 * p] = {pt.pos, to_imgui(inner)};
      verts[2 * p + 1] = {outer, to_imgui_faded(inner)};
    }
    add_mesh(dl, verts, indices);
  }
}

void paint_badge_marker(ImDrawList* dl, const ImRect& rect) {
  const ImVec2 c = rect.GetCenter();
  const float w = rect.GetWidth(), h = rect.GetHeight();
  const float s = std::isnan(w) ? h : std::min(w, h);
  const float big = 0.48f * s, small = 0.16f * s;
  std::array<ImVec2, 8> p;
  // Alternating radii at 45 degree steps, starting from the top, give a star with four long tips;
  // a side of 100 gives radii 48 and 16.
  for (int k = 0; k < 8; ++k) {
    const float angle = (-90.0f + 45.0f * static_cast<float>(k)) * kPi / 180.0f;
    const float radius = k % 2 == 0 ? big : small;
    p[k] = ImVec2(c.x + radius * std::cos(angle), c.y + radius * std::sin(angle));
  }
  // The star is concave, but each slice from its centre is a triangle and so takes the convex
  // fill.
  for (int k = 0; k < 8; ++k) {
    const std::array<ImVec2, 3> tri{c, p[k], p[(k + 1) % 8]};
    add_polygon(dl, tri, ACCENT);
  }
  const float m = 0.34f * s;
  // This outline is concave and listed anticlockwise, so add_polygon reverses it and triangulates
  // it into four triangles.
  const std::array<ImVec2, 6> bolt{
      ImVec2(c.x + 0.10f * m, c.y - 0.34f * m), ImVec2(c.x - 0.18f * m, c.y + 0.04f * m),
      ImVec2(c.x + 0.02f * m, c.y + 0.04f * m), ImVec2(c.x - 0.10f * m, c.y + 0.34f * m),
      ImVec2(c.x + 0.18f * m, c.y - 0.04f * m), ImVec2(c.x, c.y - 0.04f * m)};
  add_polygon(dl, bolt, Color32::premultiplied(9, 13, 8, 240));
}

void paint_spinner_dots(ImDrawList* dl, ImVec2 centre, Color32 colour, double time, const SpinnerDots& look) {
  constexpr double kTau = 6.283185307179586;
  for (int j = 0; j < 8; ++j) {
    const double angle = j * kTau / 8.0 + look.speed * time;
    const ImVec2 at(centre.x + look.orbit * static_cast<float>(std::cos(angle)),
                    centre.y + look.orbit * static_cast<float>(std::sin(angle)));
    // With the default look the alphas run from 40 for dot 0 to 215 for dot 7.
    float alpha = std::trunc(std::clamp(look.alpha_first + look.alpha_step * static_cast<float>(j), 0.0f, 255.0f));
    if (look.fade != 1.0f) alpha = std::clamp(alpha * look.fade, 0.0f, 255.0f);
    const Color32 dot = Color32::unmultiplied(colour.r, colour.g, colour.b, static_cast<std::uint8_t>(alpha));
    dl->AddCircleFilled(at, look.dot_radius, to_imgui(dot), 16);
  }
  // Requested on every call, so the animation keeps going for as long as the spinner is painted
  // and stops by itself afterwards.
  request_repaint_after(kSpinnerFrameSeconds);
}

}  // namespace ozo::ui
