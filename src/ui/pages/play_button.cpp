/*
 * Draws one frame of a project's banner and turns clicks into flags on the App or calls of
 * app.env.open_url. play_banner drives it: the picture goes first, then the title block, the Play
 * button with its squares, and last the strip for a failed or running download phase, so later
 * shapes lie over earlier ones. The play state is read from the App once and handed on to the
 * later steps. The button's rectangle places the squares and strips, and the title's right end
 * limits how far left a strip may reach. Animated values are looked up by ids made from a name and
 * the instance id.
 */
#include "ui/pages/play_button.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numbers>
#include <system_error>
#include <variant>

#include "catalog/banner_source.h"
#include "catalog/preview.h"
#include "core/files.h"
#include "core/utf8_text.h"
#include "launch/game_watchers.h"
#include "startup/data_dir.h"
#include "ui/kit/context.h"
#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/pages/server_card.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

constexpr float kButtonHeight = 56.0f;
constexpr float kSquare = 56.0f;
constexpr Color32 kPremiere = Color32::hex(0xD9B25A);
constexpr Color32 kTrack = Color32::hex(0x1C2816);
constexpr Color32 kReinstallHover = Color32::hex(0xE0A060);

// Converting a float outside 0 to 255 to a byte is undefined, so both ends are bounded first. The
// negated comparison also sends NaN to 0, because every ordered comparison with NaN is false.
std::uint8_t byte_of(float v) {
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

// Each byte of an opaque colour times f, truncated.
Color32 faded_by(Color32 c, float f) {
  // Colour and alpha shrink together, which keeps a premultiplied colour valid: at f = 0.5 an
  // opaque channel of 201 becomes 100 and the alpha 127.
  return Color32::premultiplied(byte_of(c.r * f), byte_of(c.g * f), byte_of(c.b * f), byte_of(c.a * f));
}

// An opaque colour at alpha a, premultiplied byte-wise (products truncated).
Color32 at_alpha(Color32 c, std::uint8_t a) {
  // The products are computed as int, so they cannot overflow a byte before the division. A
  // channel of 200 at alpha 50 gives 10000 / 255 = 39.
  return Color32::premultiplied(static_cast<std::uint8_t>(c.r * a / 255), static_cast<std::uint8_t>(c.g * a / 255),
                                static_cast<std::uint8_t>(c.b * a / 255), a);
}

// Takes the channels unscaled and leaves the multiplication to the colour type, unlike at_alpha,
// which scales them itself.
Color32 with_alpha(Color32 c, std::uint8_t a) { return Color32::unmultiplied(c.r, c.g, c.b, a); }

Font prop(float size) { return font(Family::Proportional, size); }
Font mono(float size) { return font(Family::Monospace, size); }

ImRect grown(const ImRect& r, float e) { return ImRect(r.Min.x - e, r.Min.y - e, r.Max.x + e, r.Max.y + e); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A click-sensing rectangle outside the layout, in the current window.
struct Hit {
  bool hovered = false;
  bool clicked = false;
};
// The id combines the tag with the instance id, so the same control on two projects has separate
// press state. Mouse and keyboard activation are merged into one clicked flag.
Hit sense_click(std::string_view tag, std::string_view instance_id, const ImRect& rect, float rounding) {
  const ImGuiID id = outside_id(tag, instance_id);
  Hit hit;
  // ItemAdd returns false for a clipped item; the untouched hit then reports neither hover nor
  // click.
  if (!ImGui::ItemAdd(rect, id)) return hit;
  bool held = false;
  hit.clicked = ImGui::ButtonBehavior(rect, id, &hit.hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
  hit.clicked |= keyboard_button(id, rect, rounding);
  return hit;
}
// Hover only: never takes a click, and is not hidden by the button under it.
bool sense_hover(const ImRect& rect) {
  // While the mouse is held down on the Play button, that button is the active item and would make
  // the window count as not hovered. The flag keeps the chip's tooltip and the locked panel's
  // hover working then.
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
}

// Turns an on/off state into an animated weight. The clamp keeps it usable as a mix factor and as
// a multiplier for alpha.
float fraction(ImGuiID id, bool on, float base_seconds) {
  return std::clamp(animate(id, on ? 1.0f : 0.0f, base_seconds), 0.0f, 1.0f);
}

// Beside the pointer (16 points right of and below it) unless placed.
void tooltip(const std::string& text, std::optional<ImVec2> at = std::nullopt) {
  const ImVec2 mouse = ImGui::GetMousePos();
  glass_tooltip(text, at ? *at : ImVec2(mouse.x + 16.0f, mouse.y + 16.0f));
}

// Below a square of the button row, so that it never hides the Play label.
ImVec2 below(const ImRect& square) { return ImVec2(square.Min.x, square.Max.y + 6.0f); }

// ---------------------------------------------------------------- the button

void locked_panel(const BannerPlayState& st, const ImRect& b, const std::string& id) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = kButtonHeight / 2;
  // The panel registers no clickable item, so a locked project cannot be started from here;
  // hovering only thickens the outline from 2.5 to 3 points.
  const float hover = fraction(animation_id("pd_locked_hover", id), sense_hover(b), 0.18f);
  const Color32 state = st.lock == AccessLock::Maintenance ? ERROR : kPremiere;
  add_rounded_rect(dl, {.rect = b, .radii = CornerRadii::same(r), .fill = Color32::premultiplied(19, 19, 19, 230),
                        .stroke_width = 2.5f + 0.5f * hover, .stroke = state});
  add_rounded_rect(dl, {.rect = b, .radii = CornerRadii::same(r), .fill = with_alpha(state, 10)});
  const std::string message = locked_message(st.message);
  const ImVec2 c = b.GetCenter();
  // With a message the heading moves up 4 points to make room for the second line; alone it stays
  // centred.
  paint_text(dl, prop(0.38f * kButtonHeight), ImVec2(c.x, c.y - (message.empty() ? 0.0f : 4.0f)), kCenter,
             to_imgui(state), st.lock == AccessLock::Maintenance ? "ТЕХ. РАБОТЫ" : "СКОРО ОТКРЫТИЕ!");
  if (!message.empty())
    paint_text(dl, prop(0.18f * kButtonHeight), ImVec2(c.x, c.y + 0.22f * kButtonHeight), kCenter,
               to_imgui(with_alpha(state, 180)), message);
}

void status_chip(const BannerPlayState& st, const ImRect& b) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool maintenance = st.lock == AccessLock::Maintenance;
  const Color32 state = maintenance ? ERROR : kPremiere;
  const std::string label = maintenance ? "Тех. работы" : "Премьера";
  const float rd = 0.22f * kButtonHeight;
  // The chip's centre sits one radius plus 14 points inside the button's left end. With a height
  // of 56 the radius is 12.32, so the centre is 26.32 points from the edge.
  const ImVec2 c(b.Min.x + 14 + rd, b.GetCenter().y);
  dl->AddCircleFilled(c, 0.44f * kButtonHeight, to_imgui(with_alpha(state, 11)), 48);
  dl->AddCircleFilled(c, 1.4f * rd, to_imgui(with_alpha(state, 35)), 40);
  dl->AddCircleFilled(c, rd, to_imgui(state), 32);
  dl->AddCircle(c, rd, to_imgui(Color32::premultiplied(0, 0, 0, 80)), 32, 1.5f);
  // The hover zone is 4 points larger than the disc on each side. It lies on top of the Play
  // button but takes no clicks, so pressing the chip still presses Play.
  if (sense_hover(grown(ImRect(c.x - rd, c.y - rd, c.x + rd, c.y + rd), 4))) {
    const std::string message(trim_unicode(st.message));
    tooltip(message.empty() ? label : label + "\n" + message);
  }
}

ImRect play_button_rect(const ImRect& B) {
  // Follows the banner's width between two limits: a 300 point banner gives a button of 172
  // points, one of 348 or more gives 220. play_banner uses the same function to reserve room for
  // the title, so both agree on where the button starts.
  const float W = std::clamp(B.GetWidth() - 128.0f, 120.0f, 220.0f);
  return ImRect(B.Max.x - 24 - W, B.Max.y - 18 - kButtonHeight, B.Max.x - 24, B.Max.y - 18);
}

// The button and its label; returns its rectangle.
ImRect play_button(App& app, const BannerPlayState& st, const ImRect& B, Color32 accent, const std::string& id) {
  const ImRect b = play_button_rect(B);
  // A lock replaces the button altogether unless the access answer grants a bypass. With a bypass
  // the button works as usual and status_chip shows the lock instead. The rectangle is returned
  // either way, since the squares and strips hang on it.
  if (st.lock != AccessLock::Open && !st.bypass) {
    locked_panel(st, b, id);
    return b;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = kButtonHeight / 2;
  const Hit hit = sense_click("##pd_play", id, b, b.GetHeight() * 0.5f);
  const float hover = fraction(animation_id("pd_play_hover", id), hit.hovered, 0.12f);

  const auto* dl_phase = std::get_if<PlayPhase::Downloading>(&st.phase);
  // The target stays 0 outside a download and while the total is unknown, which also avoids a
  // division by zero. When a download ends, the fill therefore runs back to 0 through the
  // animation instead of vanishing.
  float target = 0.0f;
  if (dl_phase && dl_phase->progress.bytes_total > 0)
    target = std::min(static_cast<float>(static_cast<double>(dl_phase->progress.bytes_done) /
                                         static_cast<double>(dl_phase->progress.bytes_total)),
                      1.0f);
  // The one animated value feeds both the percentage in the label and the width of the fill, so
  // the two cannot disagree.
  const float p = animate(animation_id("pd_play_progress", id), target, 0.25f);
  const PlayButtonLook look = play_button_look(st.phase, accent, p);

  if (hover > 0.01f) {
    // Three halos are drawn from the widest to the narrowest, each stronger than the one before.
    // At hover 0.5 their alphas are 6, 14 and 25.
    for (auto [e, a0] : {std::pair{12.0f, 12.0f}, {6.0f, 28.0f}, {3.0f, 50.0f}})
      add_rounded_rect(dl, {.rect = grown(b, e), .radii = CornerRadii::same(e / 2 + r),
                            .fill = at_alpha(look.base, byte_of(a0 * hover))});
  }
  // The button takes its full colour only when the busy animation has faded and no progress is
  // left; until then it shows the dark track on which the fill is painted. Testing the animated
  // values rather than the phase prevents a jump in colour when work ends.
  const bool idle = app.play_busy_anim < 0.05f && p < 0.001f;
  Color32 fill = kTrack;
  if (idle && hit.hovered)
    fill = Color32::opaque(static_cast<std::uint8_t>(look.base.r + (255 - look.base.r) * 0.12f),
                           static_cast<std::uint8_t>(look.base.g + (255 - look.base.g) * 0.12f),
                           static_cast<std::uint8_t>(look.base.b + (255 - look.base.b) * 0.12f));
  else if (idle)
    fill = look.base;
  add_rounded_rect(dl, {.rect = b, .radii = CornerRadii::same(r), .fill = fill});

  if (p > 0.005f) {
    const std::vector<ImVec2> shape = progress_polygon(b, p);
    add_polygon(dl, shape, ACCENT);
    // Repeats the width rule of progress_polygon, including its minimum of 2 points, so that the
    // lines below sit on the edge of the fill. The two must change together.
    const float w = std::max(b.GetWidth() * p, 2.0f);
    const float x1 = std::min(b.Min.x + w, b.Max.x);
    // The soft edge is three upright lines, which would stick out of the pill near its round ends.
    // With a radius of 28 they appear only while the end is more than 14 points from either side.
    if (w > r / 2 && x1 < b.Max.x - r / 2) {
      int k = 0;
      for (std::uint8_t a : {std::uint8_t{224}, std::uint8_t{96}, std::uint8_t{32}}) {
        const float x = x1 + 2.0f * k++;
        dl->AddLine(ImVec2(x, b.Min.y + 6), ImVec2(x, b.Max.y - 6), to_imgui(at_alpha(ACCENT, a)), 1.5f);
      }
    }
  }

  const Font face = look.face == LabelFace::Small ? prop(14) : look.face == LabelFace::Percent ? mono(20) : mono(18);
  // Bright text belongs to the dark track and dark text to the coloured button. The progress test
  // keeps the text bright while a finished fill is still running back.
  const Color32 text = look.busy || p > 0.001f ? TEXT_BRIGHT : TEXT_DARK;
  paint_text(dl, face, b.GetCenter(), kCenter, to_imgui(text), look.label);

  if (st.lock != AccessLock::Open) status_chip(st, b);
  if (hit.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Only a request is left here, whatever the phase: the same flag stands for play, cancel, stop
  // and retry, as the label says.
  if (hit.clicked) app.play_pressed = true;
  return b;
}

// ------------------------------------------------------------ side squares

// The folder icon, as shapes (its glyph is beyond the fonts' 16-bit range).
void paint_folder_icon(ImDrawList* dl, ImVec2 c, Color32 colour) {
  const ImU32 col = to_imgui(colour);
  const float w = 22.0f, h = 16.0f;
  // The outline is 22 by 16 points, centred on c and lowered by one point. The path starts at the
  // bottom left, and the step between x + 8 and x + 10 forms the tab.
  const ImVec2 o(c.x - w / 2, c.y - h / 2 + 1);
  dl->PathLineTo(ImVec2(o.x, o.y + h));
  dl->PathLineTo(ImVec2(o.x, o.y));
  dl->PathLineTo(ImVec2(o.x + 8, o.y));
  dl->PathLineTo(ImVec2(o.x + 10, o.y + 3));
  dl->PathLineTo(ImVec2(o.x + w, o.y + 3));
  dl->PathLineTo(ImVec2(o.x + w, o.y + h));
  dl->PathStroke(col, ImDrawFlags_Closed, 1.8f);
  dl->AddLine(ImVec2(o.x, o.y + 6), ImVec2(o.x + w, o.y + 6), col, 1.6f);
}

struct Square {
  Hit hit;
  float hv = 0.0f;
};

// The shared body of both squares. It returns the hover weight along with the hit, so the caller
// can tint the icon in step with the outline. The two keys must differ between squares, or they
// would share press and hover state.
Square side_square(const ImRect& sq, const std::string& click_key, const std::string& hover_key,
                   const std::string& id, float f, Color32 hover_colour) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  Square s;
  s.hit = sense_click(click_key, id, sq, 14.0f);
  s.hv = fraction(animation_id(hover_key, id), s.hit.hovered, 0.14f);
  const Color32 fill = mix(Color32::premultiplied(24, 24, 24, byte_of(210 * f)), CHIP_FILL_HOVER, s.hv);
  const Color32 outline = mix(faded_by(GLASS_OUTLINE, f), faded_by(hover_colour, f), s.hv);
  add_rounded_rect(dl, {.rect = sq, .radii = CornerRadii::same(14), .fill = fill, .stroke_width = 1, .stroke = outline});
  if (s.hit.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return s;
}

Color32 icon_colour(float f, float hv, Color32 hover_colour) {
  return mix(faded_by(Color32::hex(0xEEEFF0), f), faded_by(hover_colour, f), hv);
}

void open_in_desktop(App& app, const std::filesystem::path& path) {
  // Without an open_url function in the environment the click does nothing. The path is passed as
  // UTF-8, and the result is dropped on purpose.
  if (app.env.open_url) (void)app.env.open_url(path_utf8(path));
}

void side_squares(App& app, const BannerPlayState& st, const ImRect& b, const InstanceInfo& instance, float f) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::string& id = instance.id;
  const ImRect folder(b.Min.x - 10 - kSquare, b.Min.y, b.Min.x - 10, b.Max.y);
  const Square open = side_square(folder, "##pd_open_folder", "pd_open_folder_hover", id, f, ACCENT);
  paint_folder_icon(dl, folder.GetCenter(), icon_colour(f, open.hv, ACCENT));
  if (open.hit.hovered) tooltip("Открыть папку установки", below(folder));
  // The id comes from the backend: only a plain one becomes a folder.
  if (open.hit.clicked && is_plain_instance_id(id)) {
    const std::filesystem::path dir = app.env.data_dir / "instances" / id;
    std::error_code ec;
    // A project that was never installed has no folder yet, so it is created before opening. The
    // error_code overload reports a failure in ec instead of throwing out of the frame.
    std::filesystem::create_directories(dir, ec);
    open_in_desktop(app, dir);
  }

  // Reinstalling is offered only in Ready and Error. In the other phases, a running game included,
  // the square is neither drawn nor clickable.
  const bool settled = std::holds_alternative<PlayPhase::Ready>(st.phase) ||
                       std::holds_alternative<PlayPhase::Error>(st.phase);
  if (!settled) return;
  const ImRect again(folder.Min.x - 10 - kSquare, b.Min.y, folder.Min.x - 10, b.Max.y);
  const Square re = side_square(again, "##pd_reinstall_btn", "pd_reinstall_hover", id, f, kReinstallHover);
  paint_text(dl, prop(26), again.GetCenter(), kCenter, to_imgui(icon_colour(f, re.hv, kReinstallHover)), "↻");
  if (re.hit.hovered)
    tooltip("Полная переустановка версии — стирает pack и скачивает заново. Worlds сохраняются.", below(again));
  if (re.hit.clicked) app.reinstall_pressed = true;
}

// ------------------------------------------------------------ status strips

void error_strip(App& app, const PlayBannerEnv& env, const std::string& error, const ImRect& b, float xL,
                 const InstanceInfo& instance, float f) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float xR = b.Max.x;
  const Font small = prop(11);
  const std::string link = "Открыть лог";
  const ImVec2 lsz = text_size(small, link);
  const float av = std::max(xR - xL, 120.0f);
  // The text gets what is left after two margins of 10, a gap of 12 and the link. With 300 points
  // available and a link of 60, that is 300 - 20 - 60 - 12 = 208. The lower limit of 20 keeps the
  // layout width positive.
  const std::string shown = layout_card_text(small, play_error_line(error), std::max(av - 20 - lsz.x - 12, 20.0f));
  const ImVec2 esz = text_size(small, shown);
  const float sw = std::min(av, esz.x + 10 + 12 + lsz.x + 10);
  const float bottom = b.Min.y - 8;
  // The strip is anchored at the button's right end and grows to the left and upwards, 8 points
  // above the button. A short error gives a short strip; a long one stops at xL, next to the
  // title.
  const ImRect strip(std::max(xL, xR - sw), bottom - (std::max(esz.y, lsz.y) + 16), xR, bottom);
  paint_glass_panel(dl, strip, CornerRadii::same(9), env.glass, GLASS_CARD);
  const Color32 red = faded_by(ERROR, f);
  // Nothing may spill out when the minimum widths above exceed the real room. The clip ends before
  // the link is sensed, because ItemAdd tests against the current clip rectangle.
  dl->PushClipRect(strip.Min, strip.Max, true);
  add_rounded_rect(dl, {.rect = ImRect(strip.Min.x + 1, strip.Min.y + 1, strip.Max.x - 1, strip.Min.y + 3),
                        .radii = {9, 9, 0, 0}, .fill = red});
  paint_text(dl, small, ImVec2(strip.Min.x + 10, strip.Min.y + 10), kLeftTop, to_imgui(red), shown);
  const ImVec2 lpos(strip.Max.x - 10 - lsz.x, strip.Min.y + 10);
  paint_text(dl, small, lpos, kLeftTop, to_imgui(ACCENT), link);
  dl->PopClipRect();

  const Hit hit = sense_click("##pd_open_log", instance.id,
                              grown(ImRect(lpos, ImVec2(lpos.x + lsz.x, lpos.y + lsz.y)), 3), 4.0f);
  if (hit.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The strip shows one line of the error; the tooltip carries the whole text.
    tooltip(std::string(trim_unicode(error)));
  }
  // The instance id becomes part of a path, so it has to pass the same check as in side_squares.
  if (hit.clicked && is_plain_instance_id(instance.id))
    open_in_desktop(app, instance_game_log_path(app.env.data_dir / "instances" / instance.id));
}

void download_strip(const SyncProgress& progress, const ImRect& b, float xL, const std::string& id, float f) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float xR = b.Max.x;
  // The raw speed jumps between updates, so the shown one glides towards it. The remaining time is
  // computed from the smoothed value too, which steadies both numbers.
  const float sp = animate(animation_id("pd_dl_speed", id), static_cast<float>(progress.speed), 1.5f);
  const Font face = mono(11);
  const std::string line =
      layout_card_text(face, download_line(progress, whole_speed(sp)), std::max(xR - xL - 18, 20.0f));
  const ImVec2 sz = text_size(face, line);
  const float bottom = b.Min.y - 8;
  // The pill hugs its text with 9 points on each side and 4 above and below, and like the error
  // strip never starts left of xL.
  const ImRect pill(std::max(xL, xR - (sz.x + 18)), bottom - (sz.y + 8), xR, bottom);
  add_rounded_rect(dl, {.rect = pill, .radii = CornerRadii::same((sz.y + 8) / 2),
                        .fill = Color32::premultiplied(0, 0, 0, byte_of(170 * f)), .stroke_width = 1,
                        .stroke = Color32::premultiplied(byte_of(24 * f), byte_of(24 * f), byte_of(24 * f),
                                                         byte_of(24 * f))});
  paint_text(dl, face, ImVec2(pill.Min.x + 9, pill.GetCenter().y - sz.y / 2), kLeftTop,
             to_imgui(faded_by(TEXT_MUTED, f)), line);
}

// ------------------------------------------------------------ picture, title

struct TitleBlock {
  ImRect rect;
};

// `right`: where the button row's leftmost square begins. The title is laid
// out whole; only a title whose block would come within 12 points of the
// squares is cut with "…". The official star sits beside the block where it
// keeps as clear of them, else above the block's right end.
TitleBlock title_block(const InstanceInfo& instance, const ImRect& rect, float right, float f) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Font tf = prop(28);
  std::string subtitle;
  if (!instance.mc_version.empty())
    subtitle = "MC " + instance.mc_version + " · " + (instance.loader ? instance.loader->type : std::string("vanilla"));
  const Font sf = prop(11);
  // Subtracts the 12 point gap, the left margin of 20 and the block's inner padding of 18 on both
  // sides. In a banner 900 wide starting at 0 the squares begin at 524, leaving 524 - 12 - 20 - 36
  // = 456 for the text.
  const float room = std::max(right - 12 - (rect.Min.x + 20) - 36, 40.0f);
  const std::string title = layout_card_text(tf, card_title(instance), room);
  if (!subtitle.empty()) subtitle = layout_card_text(sf, subtitle, room);
  const ImVec2 tsz = text_size(tf, title);
  const ImVec2 ssz = subtitle.empty() ? ImVec2(0, 0) : text_size(sf, subtitle);
  const float bw = std::max(tsz.x, ssz.x) + 36;
  // The block is as high as its text plus 9 points above and below, with 2 more between title and
  // subtitle when there is one.
  const float bh = subtitle.empty() ? tsz.y + 18 : tsz.y + 2 + ssz.y + 18;
  const ImRect block(rect.Min.x + 20, rect.Max.y - 16 - bh, rect.Min.x + 20 + bw, rect.Max.y - 16);
  // The shadow is stacked from wide and faint to the block itself, the last entry with no growth
  // being the actual background. At full reveal its alpha is 0.58 * 255, cut to 147.
  for (auto [e, p] : {std::pair{10.0f, 0.04f}, {6.0f, 0.08f}, {3.0f, 0.14f}, {0.0f, 0.58f}}) {
    const std::uint8_t k = byte_of(p * 255 * f);
    if (k == 0) continue;
    add_rounded_rect(dl, {.rect = grown(block, e), .radii = CornerRadii::same(bh / 2 + e), .fill = Color32::black_alpha(k)});
  }
  const std::uint8_t o = byte_of(24 * f);
  add_rounded_rect(dl, {.rect = block, .radii = CornerRadii::same(bh / 2), .stroke_width = 1,
                        .stroke = Color32::premultiplied(o, o, o, o)});
  const ImVec2 tpos(block.Min.x + 18, block.Min.y + 9);
  paint_text(dl, tf, tpos, kLeftTop, to_imgui(TEXT_BRIGHT), title);
  if (!subtitle.empty())
    paint_text(dl, sf, ImVec2(tpos.x, tpos.y + tsz.y + 2), kLeftTop, to_imgui(TEXT_MUTED), subtitle);
  if (instance.official) {
    const float side = 0.55f * bh;
    const float cy = block.GetCenter().y;
    // Beside the block the star needs a gap of 10, its own width and 12 points of clearance to the
    // squares.
    if (block.Max.x + 10 + side <= right - 12)
      paint_badge_marker(dl, ImRect(block.Max.x + 10, cy - side / 2, block.Max.x + 10 + side, cy + side / 2));
    else
      paint_badge_marker(dl, ImRect(block.Max.x - side, block.Min.y - 6 - side, block.Max.x, block.Min.y - 6));
  }
  return {block};
}

void picture(App& app, const PlayBannerEnv& env, const ImRect& rect, const InstanceInfo& instance,
             const PreviewData& preview, float f) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  RemoteImage pic;
  // Both the texture store and the image loader must exist. Without them, without a source or
  // before the texture is ready, pic.texture stays empty and the placeholder is drawn.
  if (env.remote_textures && app.remote_images) {
    if (auto source = banner_source(app.backend_base, instance, preview.banner_url, preview.updated_at, "banner-pd"))
      pic = get_remote_texture(*env.remote_textures, *app.remote_images, source->url, source->key, source->family);
  }
  if (pic.texture) {
    if (f > 0.01f) {
      std::vector<Color32> edges;
      edges.reserve(pic.edges.size());
      // The sampled edge colours are used as opaque; the glow takes its strength from the reveal f
      // instead.
      for (const Rgba8& e : pic.edges) edges.push_back(Color32::opaque(e.r, e.g, e.b));
      paint_gradient_glow_border(dl, rect, edges, 55, f, 18);
    }
    // Equal colour and alpha make a premultiplied white tint, which fades the picture without
    // changing its hues.
    const std::uint8_t a = byte_of(255 * f);
    add_rounded_rect(dl, {.rect = rect, .radii = CornerRadii::same(18), .fill = Color32::premultiplied(a, a, a, a),
                          .texture = pic.texture->id,
                          .uv = cover_uv(rect.GetSize(), ImVec2(static_cast<float>(pic.texture->width),
                                                                static_cast<float>(pic.texture->height)))});
    return;
  }
  add_rounded_rect(dl, {.rect = rect, .radii = CornerRadii::same(18), .fill = CHIP_FILL, .stroke_width = 1,
                        .stroke = GLASS_OUTLINE});
  const ImVec2 c = rect.GetCenter();
  dl->AddCircleFilled(c, 80, to_imgui(Color32::premultiplied(17, 24, 12, 34)), 64);
  paint_text(dl, prop(96), c, kCenter,
             to_imgui(Color32::premultiplied(byte_of(131 * f), byte_of(182 * f), byte_of(92 * f), byte_of(255 * f))),
             card_initial(instance));
}

}  // namespace

// ---------------------------------------------------------------- rules

Color32 banner_accent(std::string_view accent_color) {
  std::string_view s = trim_unicode(accent_color);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6 || !std::all_of(s.begin(), s.end(), is_hex)) return ACCENT;
  // Two hex digits make one byte: "1C" is 1 * 16 + 12 = 28. The length and digit checks above
  // guarantee that every index is valid.
  auto pair = [&](int i) { return static_cast<std::uint8_t>(hex_value(s[2 * i]) * 16 + hex_value(s[2 * i + 1])); };
  return Color32::opaque(pair(0), pair(1), pair(2));
}

BannerPlayState banner_play_state(const App& app) {
  BannerPlayState st;
  st.current = app.resolve_instance_id();
  // The App has one play phase for all projects. It is shown when no project is named as active or
  // when the active one is current; otherwise this banner stays Ready, so another project's
  // download does not appear here.
  if (!app.activity_instance || (st.current && *app.activity_instance == *st.current))
    st.phase = app.play_phase;
  else
    st.phase = PlayPhase::Ready{};
  if (st.current) {
    if (auto it = app.instance_access.find(*st.current); it != app.instance_access.end()) {
      // Any other play_state, and a project with no access entry, leaves the lock Open. Bypass and
      // message are copied in every case where an entry exists.
      if (it->second.play_state == "closed") st.lock = AccessLock::Maintenance;
      else if (it->second.play_state == "premiere") st.lock = AccessLock::Premiere;
      st.bypass = it->second.bypass;
      st.message = it->second.play_message;
    }
  }
  return st;
}

// Playing is not busy: the game is running and the button offers to stop it.
bool is_busy_phase(const PlayPhase& phase) {
  return std::holds_alternative<PlayPhase::Connecting>(phase) || std::holds_alternative<PlayPhase::Downloading>(phase) ||
         std::holds_alternative<PlayPhase::Verifying>(phase) || std::holds_alternative<PlayPhase::Launching>(phase);
}

PlayButtonLook play_button_look(const PlayPhase& phase, Color32 accent, float progress) {
  // The visitor handles each alternative at compile time. The cast names the variant that
  // PlayPhase derives from, which is what std::visit is given.
  return std::visit(
      [&](const auto& p) -> PlayButtonLook {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, PlayPhase::Ready>) return {"ИГРАТЬ", accent, false, LabelFace::Word};
        if constexpr (std::is_same_v<P, PlayPhase::Connecting>) return {"ПОДГОТОВКА…", accent, true, LabelFace::Small};
        if constexpr (std::is_same_v<P, PlayPhase::Downloading>) {
          // Without a total there is no percentage to show, so the label offers to cancel instead.
          if (p.progress.bytes_total == 0) return {"ОТМЕНА", accent, true, LabelFace::Word};
          // Rounds the animated value, not the real one: 0.374 shows as 37%.
          return {std::to_string(static_cast<int>(std::lround(100.0f * progress))) + "%", accent, true,
                  LabelFace::Percent};
        }
        if constexpr (std::is_same_v<P, PlayPhase::Verifying>) return {"ПРОВЕРКА…", accent, true, LabelFace::Small};
        if constexpr (std::is_same_v<P, PlayPhase::Launching>) return {"ЗАПУСК…", accent, true, LabelFace::Small};
        if constexpr (std::is_same_v<P, PlayPhase::Playing>) return {"ОСТАНОВИТЬ", ERROR, false, LabelFace::Word};
        // What remains is the Error phase, which offers another try.
        return {"ПОВТОРИТЬ", ERROR, false, LabelFace::Word};
      },
      static_cast<const PlayPhase::variant&>(phase));
}

std::vector<ImVec2> progress_polygon(const ImRect& b, float progress) {
  const float r = b.GetHeight() / 2;
  const float w = std::max(b.GetWidth() * progress, 2.0f);
  const float x1 = std::min(b.Min.x + w, b.Max.x);
  const float cy = b.Min.y + r, cx = b.Min.x + r;
  constexpr float pi = std::numbers::pi_v<float>;
  auto on = [&](float centre, float angle) { return ImVec2(centre + r * std::cos(angle), cy + r * std::sin(angle)); };
  std::vector<ImVec2> pts;
  // The end lies in the left half-circle, so the shape is a circle segment cut by an upright line.
  // For a pill of 220 by 56 at 10%, w is 22, the line is 6 points left of the centre and y is
  // about 27.3. The arc then runs from the lower cut point round the left side to the upper one.
  if (r >= w) {
    const float y = std::sqrt(std::max(r * r - (x1 - cx) * (x1 - cx), 0.0f));
    const float phi = std::atan2(y, x1 - cx);
    pts.emplace_back(x1, cy - y);
    pts.emplace_back(x1, cy + y);
    const float step = (2 * pi - 2 * phi) / 32;
    for (int k = 1; k <= 31; ++k) pts.push_back(on(cx, phi + step * k));
    return pts;
  }
  auto left_half = [&] {
    // Goes from the top of the left half-circle round to its bottom. The two end points are left
    // out because the callers add them as exact corners.
    for (int k = 1; k <= 23; ++k) pts.push_back(on(cx, -pi / 2 - k * pi / 24));
  };
  // Here the end is on the straight part, so the fill is the left half-circle plus a rectangle. In
  // the 220 by 56 pill that holds for ends from just over 28 up to 192 points.
  if (x1 <= b.Max.x - r) {
    pts.emplace_back(x1, b.Min.y);
    pts.emplace_back(cx, b.Min.y);
    left_half();
    pts.emplace_back(cx, b.Max.y);
    pts.emplace_back(x1, b.Max.y);
    return pts;
  }
  const float cr = b.Max.x - r;
  // The clamp under the root guards against a tiny negative result from rounding. At full progress
  // y and psi are 0, and the first and last points meet at the pill's right tip.
  const float y = std::sqrt(std::max(r * r - (x1 - cr) * (x1 - cr), 0.0f));
  const float psi = std::atan2(y, x1 - cr);
  pts.emplace_back(x1, cy - y);
  // The angle goes from -psi at the cut to -pi/2 at the top. Those ends would be k = 0 and k = 12,
  // and both are added as separate points.
  for (int k = 1; k <= 11; ++k) pts.push_back(on(cr, (k / 12.0f) * (psi - pi / 2) - psi));
  pts.emplace_back(cr, b.Min.y);
  pts.emplace_back(cx, b.Min.y);
  left_half();
  pts.emplace_back(cx, b.Max.y);
  pts.emplace_back(cr, b.Max.y);
  // The mirror of the upper arc, from pi/2 at the bottom to psi at the lower cut point, so the
  // outline keeps one direction all the way round.
  for (int k = 1; k <= 11; ++k) pts.push_back(on(cr, (k / 12.0f) * (psi - pi / 2) + pi / 2));
  pts.emplace_back(x1, cy + y);
  return pts;
}

std::uint64_t whole_speed(float v) {
  // The negated test covers NaN as well as zero and negative speeds.
  if (!(v > 0.0f)) return 0;
  // The limit is 2 to the 64th, the first float too large for the result type; converting it would
  // be undefined.
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Numbers are padded to four places so that the line changes width less in the monospaced font.
// Bytes and KB/s are whole, 1536 giving 1 KB/s, while the larger units keep one decimal.
std::string speed_text(std::uint64_t v) {
  char buf[48];
  if (v == 0) return "  — KB/s";
  if (v < 1024)
    std::snprintf(buf, sizeof buf, "%4llu B/s", static_cast<unsigned long long>(v));
  else if (v < 1024ull * 1024)
    std::snprintf(buf, sizeof buf, "%4llu KB/s", static_cast<unsigned long long>(v / 1024));
  else if (v < 1024ull * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%4.1f MB/s", static_cast<double>(v) / (1 << 20));
  else
    std::snprintf(buf, sizeof buf, "%4.1f GB/s", static_cast<double>(v) / (1 << 30));
  return buf;
}

std::string eta_text(std::uint64_t done, std::uint64_t total, std::uint64_t v) {
  // Unsigned subtraction would wrap if more arrived than was announced, so the rest is then 0.
  const std::uint64_t rest = total > done ? total - done : 0;
  // A dash stands for an unknown speed and for less than one second left, where the division would
  // give 0.
  if (v == 0 || v > rest) return "—";
  const std::uint64_t s = rest / v;
  // Only the two largest units are shown: 3750 seconds become 1h 2m, since 3750 % 3600 = 150 and
  // 150 / 60 = 2.
  if (s >= 3600) return std::to_string(s / 3600) + "h " + std::to_string(s % 3600 / 60) + "m";
  if (s >= 60) return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
  return std::to_string(s) + "s";
}

std::string download_line(const SyncProgress& p, std::uint64_t v) {
  std::string tail = speed_text(v) + "  ·  ETA " + eta_text(p.bytes_done, p.bytes_total, v);
  if (p.files_total == 0) return tail;
  return std::to_string(p.files_done) + "/" + std::to_string(p.files_total) + "  ·  " + tail;
}

std::string play_error_line(std::string_view error) {
  std::size_t start = 0;
  // The comparison includes the size so that an empty last line is handled like the others. At the
  // end of the text, end equals the size and the next start passes it, which stops the loop.
  while (start <= error.size()) {
    std::size_t end = error.find('\n', start);
    if (end == std::string_view::npos) end = error.size();
    std::string_view line = error.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty()) return std::string(line);
    start = end + 1;
  }
  return "Не удалось запустить";
}

std::string locked_message(std::string_view play_message) {
  const std::string_view m = trim_unicode(play_message);
  // An empty result tells locked_panel to draw its heading alone.
  if (m.empty()) return {};
  return shorten_chars(m, 80, 78);
}

// ---------------------------------------------------------------- the banner

void play_banner(App& app, const PlayBannerEnv& env, const ImRect& rect, const InstanceInfo& instance, float reveal) {
  const float f = std::clamp(reveal, 0.0f, 1.0f);
  const PreviewData preview = get_instance_preview(app.preview_cache, app.gui_context, app.backend_base, instance.id);
  picture(app, env, rect, instance, preview, f);
  const BannerPlayState st = banner_play_state(app);
  // The squares' left end: two squares whenever the reinstall square may show.
  const float squares = play_button_rect(rect).Min.x - 2 * (10 + kSquare);
  const TitleBlock block = title_block(instance, rect, squares, f);
  const Color32 accent = banner_accent(preview.accent_color);

  // The squares left of the button are drawn after it; the keyboard reaches
  // them first, as they are read.
  begin_focus_row();
  const ImRect button = play_button(app, st, rect, accent, instance.id);
  side_squares(app, st, button, instance, f);
  end_focus_row();
  // Both strips start at least 12 points right of the title block. An error and a download are
  // different phases, so at most one strip is drawn in the shared place above the button.
  const float xL = block.rect.Max.x + 12;
  if (const auto* error = std::get_if<PlayPhase::Error>(&st.phase))
    error_strip(app, env, error->text, button, xL, instance, f);
  else if (const auto* dl = std::get_if<PlayPhase::Downloading>(&st.phase))
    download_strip(dl->progress, button, xL, instance.id, f);
}

std::function<void(const ImRect&, const InstanceInfo&, float)> play_banner_hook(const PageContext& ctx) {
  // The App is held by pointer and must outlive the hook. The picture store pointer and the glass
  // are copied from the context, so the hook keeps the glass of the moment it was made.
  return [app = &ctx.app, env = PlayBannerEnv{ctx.remote_textures, ctx.glass}](
             const ImRect& rect, const InstanceInfo& instance, float reveal) {
    play_banner(*app, env, rect, instance, reveal);
  };
}

}  // namespace ozo::ui
