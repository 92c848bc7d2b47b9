/*
 * Shows the play phase in a small floating window that slides up from the bottom of the area and
 * opens a project when clicked. Each frame the phase sets a target for the appear value; that
 * value places the pill through pill_rect and scales the alpha of its colours, and near zero
 * nothing is drawn. The right-hand side then depends on the phase: percent and bar, a dot, spinner
 * dots, or nothing for an error. The click is applied to the App last, after the window is closed.
 */
#include "ui/pages/mini_status_pill.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

constexpr std::string_view kSalt = "mini_status_pill";
constexpr Color32 kBody = Color32::hex(0x141612);
constexpr float kTitleSize = 14.0f;

// ⟨x⟩: clamped to 0..255 and truncated.
std::uint8_t byte_of(float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f)); }

// Takes the bytes of c as not yet multiplied by alpha, so c should be an opaque colour.
Color32 with_alpha(Color32 c, std::uint8_t a) { return Color32::unmultiplied(c.r, c.g, c.b, a); }

const std::string& title_of(const InstanceInfo& i) { return i.name.empty() ? i.id : i.name; }

// The result points into app.instances and holds only until that list changes; null when the id is
// not in it.
const InstanceInfo* listed(const App& app, std::string_view id) {
  for (const auto& i : app.instances)
    if (i.id == id) return &i;
  return nullptr;
}

}  // namespace

std::string pill_title(const App& app) {
  // A title needs the listed entry for its name, so an unlisted play instance falls through to the
  // selected one.
  if (app.activity_instance)
    if (const InstanceInfo* i = listed(app, *app.activity_instance)) return title_of(*i);
  if (const InstanceInfo* i = app.find_selected_instance()) return title_of(*i);
  return "Сервер";
}

std::string fit_pill_title(std::string_view title, float width) {
  return layout_card_text(font(Family::Proportional, kTitleSize), title, width);
}

std::optional<std::string> pill_target(const App& app) {
  if (app.activity_instance) return app.activity_instance;
  return app.resolve_instance_id();
}

Color32 pill_phase_colour(const PlayPhase& phase) {
  return std::holds_alternative<PlayPhase::Error>(phase) ? ERROR : ACCENT;
}

int pill_percent(const SyncProgress& progress) {
  // Keeps the division below away from zero; a total not known yet shows as 0.
  if (progress.bytes_total == 0) return 0;
  // More bytes than the total still count as full. Rounding down keeps 999 of 1000 at 99.
  const float f = std::min(static_cast<float>(progress.bytes_done) / static_cast<float>(progress.bytes_total), 1.0f);
  return static_cast<int>(std::floor(100.0f * f));
}

// At t = 1 the 320 x 78 pill keeps 22 points to the right and bottom edges: an area ending at
// (1000, 700) gives (658, 600) to (978, 678). At t = 0 it sits 60 lower, partly below the area.
// The banner moves it up by 64.
ImRect pill_rect(const ImRect& area, float t, bool banner_shown) {
  const float lift = banner_shown ? 64.0f : 0.0f;
  const float x0 = area.Max.x - 342.0f;
  const float y0 = area.Max.y - 100.0f + 60.0f * (1.0f - t) - lift;
  return ImRect(x0, y0, x0 + 320.0f, y0 + 78.0f);
}

void draw_mini_status_pill(App& app, const ImRect& area, MiniPillLayout* layout) {
  // Reset before the early returns, so a hidden pill reads as not drawn.
  if (layout) *layout = {};
  const PlayPhase& phase = app.play_phase;
  const bool ready = std::holds_alternative<PlayPhase::Ready>(phase);
  const ImGuiID appear_id = animation_id(kSalt, "appear");
  // Its own project's page shows the play state itself.
  if (app.activity_instance && app.open_project && *app.activity_instance == *app.open_project) {
    (void)animate(appear_id, 0.0f, 0.32f);
    // The pill goes at once here, without sliding out. The appear value is still sent toward 0
    // above, so the pill slides in again when the player leaves that page.
    return;
  }
  const float t = animate(appear_id, ready ? 0.0f : 1.0f, 0.32f);
  if (t <= 0.01f) return;

  const auto* downloading = std::get_if<PlayPhase::Downloading>(&phase);
  const float fill = downloading ? download_fill(downloading->progress) : 0.0f;
  // Only the bar is eased; the percent text below uses the raw progress and may run ahead of it.
  const float p = animate(animation_id(kSalt, "progress"), fill, 0.25f);

  const bool banner_shown = app.update_ready && !app.update_banner_dismissed;
  const ImRect pill = pill_rect(area, t, banner_shown);
  const float x0 = pill.Min.x, y0 = pill.Min.y, x1 = pill.Max.x, y1 = pill.Max.y;
  if (layout) *layout = {true, pill, t};

  // Its own area over the pill alone: it takes the clicks above the columns
  // and the dialogs, and nowhere else.
  ImGui::SetNextWindowPos(pill.Min);
  ImGui::SetNextWindowSize(pill.GetSize());
  // Begin takes these three values into the window, so they can be popped right after it and do
  // not reach the widgets inside.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##ozo-mini-status-pill", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(3);
  // Repeated each frame, because a window that gains focus would otherwise come to lie above the
  // pill.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

  ImGui::SetCursorScreenPos(pill.Min);
  const Response click = allocate_clickable("##mini-status-pill", pill.GetSize());
  const float h = animate(animation_id(kSalt, "hover"), click.hovered ? 1.0f : 0.0f, 0.15f);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The shadows reach past the pill's own area.
  dl->PushClipRect(area.Min, area.Max, false);
  const Color32 colour = pill_phase_colour(phase);
  // At t = 1 the alpha goes from 80 at rest to 120 under the pointer, and the wider shadow gets a
  // third of it, 26 to 40. Multiplying by t fades both with the pill.
  const std::uint8_t a = byte_of(byte_of(80.0f + 40.0f * h) * t);
  add_rounded_rect(dl, {.rect = ImRect(x0 - 6, y0, x1 + 6, y1 + 12), .radii = CornerRadii::same(22),
                        .fill = Color32::black_alpha(a / 3)});
  add_rounded_rect(dl, {.rect = ImRect(x0 - 2, y0 + 4, x1 + 2, y1 + 8), .radii = CornerRadii::same(18),
                        .fill = Color32::black_alpha(a)});
  add_rounded_rect(dl, {.rect = pill, .radii = CornerRadii::same(16), .fill = with_alpha(kBody, byte_of(240 * t))});
  add_rounded_rect(dl, {.rect = ImRect(x0, y0, x0 + 4, y1), .radii = {16, 0, 16, 0},
                        .fill = with_alpha(colour, byte_of(255 * t))});
  add_rounded_rect(dl, {.rect = pill, .radii = CornerRadii::same(16), .stroke_width = 1.0f,
                        .stroke = with_alpha(TEXT_BRIGHT, byte_of(byte_of(50 + 80 * h) * t))});

  const Color32 white = with_alpha(TEXT_BRIGHT, byte_of(245 * t));
  const Color32 tinted = with_alpha(colour, byte_of(255 * t));
  // Leaves room on the right for the percent, dot or spinner: 320 - 60 - 18 - 10 = 232 points for
  // the title.
  const float limit = std::max(40.0f, x1 - 60.0f - (x0 + 18.0f) - 10.0f);
  paint_text(dl, font(Family::Proportional, kTitleSize), ImVec2(x0 + 18, y0 + 14), kLeftTop, to_imgui(white),
             fit_pill_title(pill_title(app), limit));
  paint_text(dl, font(Family::Proportional, 11.5f), ImVec2(x0 + 18, y0 + 36), kLeftTop, to_imgui(tinted),
             play_phase_word(phase));

  if (downloading) {
    paint_text(dl, font(Family::Proportional, 15), ImVec2(x1 - 18, y0 + 31), Anchor{Align::Max, Align::Center},
               to_imgui(white), std::to_string(pill_percent(downloading->progress)) + "%");
    add_rounded_rect(dl, {.rect = ImRect(x0 + 12, y1 - 14, x1 - 12, y1 - 10), .radii = CornerRadii::same(2),
                          .fill = with_alpha(TEXT_BRIGHT, byte_of(28 * t))});
    // 296 is the track's width, the pill's 320 less 12 on each side, so p = 0.5 fills 148.
    const float w = 296.0f * p;
    if (w > 0.5f) {
      add_rounded_rect(dl, {.rect = ImRect(x0 + 12, y1 - 14, x0 + 12 + w, y1 - 10), .radii = CornerRadii::same(2),
                            .fill = tinted});
      dl->AddCircleFilled(ImVec2(x0 + 12 + w, y1 - 12), 4.0f, to_imgui(with_alpha(colour, byte_of(120 * t))), 16);
    }
  } else if (std::holds_alternative<PlayPhase::Playing>(phase)) {
    const std::uint8_t d = byte_of(161 * t);
    const ImVec2 centre(x1 - 22, y0 + 31);
    // The halo has a quarter of the dot's alpha, 40 against 161 at t = 1; below 4 the integer
    // division gives 0 and there is nothing to draw.
    if (d >= 4) dl->AddCircleFilled(centre, 7.0f, to_imgui(with_alpha(colour, d / 4)), 20);
    dl->AddCircleFilled(centre, 4.0f, to_imgui(with_alpha(colour, d)), 16);
  } else if (!std::holds_alternative<PlayPhase::Error>(phase)) {
    // Reached by the remaining phases, including Ready while the pill is fading out.
    paint_spinner_dots(dl, ImVec2(x1 - 28, y0 + 31), colour, ImGui::GetTime(),
                       {.alpha_first = 30.0f, .alpha_step = 220.0f / 8.0f, .fade = t});
  }
  dl->PopClipRect();
  ImGui::End();

  if (click.clicked) {
    // Without a target the click does nothing. The choice goes into both the App and its config,
    // as the config is what gets saved.
    if (std::optional<std::string> id = pill_target(app)) {
      app.selected_instance = *id;
      app.config.selected_instance = *id;
      app.open_project = *id;
      (void)app.persist_config();
    }
  }
}

}  // namespace ozo::ui
