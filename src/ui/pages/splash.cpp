/*
 * Paints one splash frame from a read-only view of the start-up state, back to front: shadow,
 * pill, logo, spinner, step text and progress bar. The step text is first reduced to displayable
 * characters and then shortened; the bar's length is the share of finished checks, capped by the
 * view's limit. Nothing is kept here between frames: the spinner's angle comes from ImGui's clock,
 * and each frame schedules the next.
 */
#include "ui/pages/splash.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "ui/kit/context.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

namespace {

constexpr Color32 kShadow = Color32::premultiplied(0, 0, 0, 90);
constexpr Color32 kSpinnerTrack = Color32::hex(0x2A2A2A);
constexpr Color32 kBarTrack = Color32::hex(0x1F1F1F);
constexpr Color32 kInitialInk = Color32::hex(0x0C0C0C);
constexpr float kSpinnerRadius = 9.0f;
constexpr float kSpinnerSweep = 1.7278761f;  // 0.55 pi
constexpr int kSpinnerSegments = 24;
constexpr std::size_t kStatusChars = 38;

// Works on code points, not bytes. Control characters such as a line break pass this test;
// renderable_text removes them only at the ends of the text.
bool kept(char32_t c) {
  return c <= 0x7F || (c >= 0xA0 && c <= 0x24F) || (c >= 0x400 && c <= 0x4FF) || c == 0x2013 || c == 0x2014 ||
         c == 0x2022 || c == 0x2026;
}

// White space among the kept characters.
bool blank(char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0; }

// The arc turns by 3 radians a second, a full turn in about 2.1 s. It is built from 24 short lines
// whose opacity climbs from about 0.19 at the tail to 1 at the leading end.
void paint_spinner(ImDrawList* dl, ImVec2 centre, double time) {
  dl->AddCircle(centre, kSpinnerRadius, to_imgui(kSpinnerTrack), 0, 2.0f);
  const float a0 = static_cast<float>(3.0 * time);
  auto point = [&](int k) {
    const float a = a0 + static_cast<float>(k) / kSpinnerSegments * kSpinnerSweep;
    return ImVec2(centre.x + kSpinnerRadius * std::cos(a), centre.y + kSpinnerRadius * std::sin(a));
  };
  for (int k = 1; k <= kSpinnerSegments; ++k) {
    const float o = 0.15f + 0.85f * static_cast<float>(k) / kSpinnerSegments;
    // Premultiplied colours need red, green and blue scaled along with alpha. Halfway along the
    // arc, at k = 12, the opacity is 0.15 + 0.85 × 0.5 = 0.575 and alpha becomes 146; scaling
    // alpha alone would make the tail glow.
    auto channel = [o](float c) { return static_cast<std::uint8_t>(std::clamp(o * c, 0.0f, 255.0f)); };
    const Color32 c = Color32::premultiplied(channel(ACCENT.r), channel(ACCENT.g), channel(ACCENT.b), channel(255));
    dl->AddLine(point(k - 1), point(k), to_imgui(c), 2.0f);
  }
}

}  // namespace

// Dropping comes before trimming, because a dropped character can leave a space at the edge: an
// emoji followed by " Готово" ends as "Готово".
std::string renderable_text(std::string_view text) {
  std::u32string chars = decode_utf8(text);
  std::erase_if(chars, [](char32_t c) { return !kept(c); });
  const auto first = std::find_if_not(chars.begin(), chars.end(), blank);
  // base() turns the reverse hit into the position just past the last non-blank character. For
  // empty or all-blank text `first` is the end and `last` the beginning, so the test below yields
  // "" without dereferencing the end.
  const auto last = std::find_if_not(chars.rbegin(), chars.rend(), blank).base();
  return first < last ? encode_utf8(std::u32string_view(&*first, static_cast<std::size_t>(last - first))) : "";
}

std::string fit_status_text(std::string_view text) { return shorten_chars(text, kStatusChars, kStatusChars - 1); }

// A check with no recorded state counts as unfinished, so three final states out of four give
// 0.75. The divisor is at least 1, which makes an empty list 0 rather than a division by zero.
float splash_progress(std::span<const CheckKind> checks, const CheckStates& states) {
  std::size_t finished = 0;
  for (CheckKind kind : checks) {
    const auto state = lookup_check_state(states, kind);
    if (state && state->is_final()) ++finished;
  }
  return static_cast<float>(finished) / static_cast<float>(std::max<std::size_t>(checks.size(), 1));
}

void splash_screen(const SplashView& view, const ImRect& area) {
  // Runs before any painting so that a logo loaded now can be used in this same frame. Without it,
  // the accent square with the "O" takes its place.
  if (view.assets && view.textures) ensure_ui_asset(*view.assets, *view.textures, &UiAssets::logo);
  ImDrawList* dl = ImGui::GetWindowDrawList();

  ImRect pill = area;
  // A negative Expand shrinks: a 64-point strip holds a 60-point pill with radius 30. The 2 points
  // left free below take the shadow, which is shifted down by just that much.
  pill.Expand(-2.0f);
  const float r = pill.GetHeight() * 0.5f;
  const float cy = pill.GetCenter().y;
  ImRect shadow = pill;
  shadow.Translate(ImVec2(0, 2));
  add_rounded_rect(dl, {.rect = shadow, .radii = CornerRadii::same(r), .fill = kShadow});
  add_rounded_rect(dl, {.rect = pill, .radii = CornerRadii::same(r), .fill = SURFACE, .stroke_width = 1.0f,
                        .stroke = GLASS_OUTLINE});

  const ImRect logo(pill.Min.x + 22, cy - 13, pill.Min.x + 22 + 26, cy + 13);
  if (view.assets && view.assets->logo) {
    dl->AddImage(view.assets->logo->id, logo.Min, logo.Max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  } else {
    add_rounded_rect(dl, {.rect = logo, .radii = CornerRadii::same(5), .fill = ACCENT});
    paint_text(dl, font(Family::Proportional, 13), logo.GetCenter(), kCenter, to_imgui(kInitialInk), "O");
  }

  paint_spinner(dl, ImVec2(pill.Max.x - 31, cy), ImGui::GetTime());

  // Cleaned first, so dropped characters do not use up the length limit.
  const std::string step = fit_status_text(renderable_text(view.step_text));
  paint_text(dl, font(Family::Proportional, 14), ImVec2(pill.Min.x + 62, cy), kLeftCenter, to_imgui(TEXT), step);

  const float f = splash_progress(view.checks, view.states);
  // The track runs only between the rounded ends, where the pill's lower edge is straight: on a
  // 420-point strip it is 416 − 60 = 356 points long.
  const ImRect track(pill.Min.x + r, pill.Max.y - 8, pill.Max.x - r, pill.Max.y - 6);
  add_rounded_rect(dl, {.rect = track, .radii = CornerRadii::same(1), .fill = kBarTrack});
  // The lower of real progress and the limit wins. With all checks finished and a limit of 0.5,
  // half of the track is filled; a sliver of half a point or less is not drawn.
  const float w = track.GetWidth() * std::clamp(std::min(f, view.bar_limit), 0.0f, 1.0f);
  if (w > 0.5f) {
    add_rounded_rect(dl, {.rect = ImRect(track.Min, ImVec2(track.Min.x + w, track.Max.y)),
                          .radii = CornerRadii::same(1),
                          .fill = ACCENT});
  }
  request_repaint_after(kSplashRepaintSeconds);
}

}  // namespace ozo::ui
