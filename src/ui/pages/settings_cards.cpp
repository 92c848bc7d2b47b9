/*
 * Draws the framed cards of the settings page and the memory, channel and information blocks
 * inside them. settings_card sets up the margins, runs the body it is given and then fits the
 * frame to what the body drew. The blocks build on the small label and row helpers and write
 * through references to the caller's values, so a change takes effect in the same frame; saving is
 * left to the caller.
 */
#include "ui/pages/settings_cards.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/files.h"
#include "ozo/deployment.h"
#include "startup/data_dir.h"
#include "storage/storage_move.h"
#include "ui/kit/painters.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace fs = std::filesystem;

namespace {

constexpr Color32 kWarning = Color32::hex(0xD9B25A);

Font proportional(float size) { return font(Family::Proportional, size); }
Font mono(float size) { return font(Family::Monospace, size); }

// Caption on the left, `value` laid out from the right edge, one row.
void caption_value_row(Font caption_font, std::string_view caption, Font value_font, Color32 value_colour,
                       std::string_view value) {
  const float left = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  // The row is as high as the taller of the two texts, and each is centred in it, so different
  // font sizes still line up.
  const float row_h = std::max(text_size(caption_font, caption).y, text_size(value_font, value).y);
  const float y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(y + (row_h - text_size(caption_font, caption).y) * 0.5f);
  settings_label(caption_font, TEXT_MUTED, caption);
  const float w = text_size(value_font, value).x;
  // With 200 points available, a value 50 wide starts 150 from the left. One wider than the row
  // starts at the left edge instead of before it.
  ImGui::SetCursorPos(ImVec2(left + std::max(avail - w, 0.0f), y + (row_h - text_size(value_font, value).y) * 0.5f));
  settings_label(value_font, value_colour, value);
  // Sets the next item below the whole row, not just below the value's text.
  ImGui::SetCursorPos(ImVec2(left, y + row_h));
}

}  // namespace

void settings_label(Font f, Color32 colour, std::string_view text) {
  ScopedFont scoped(f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(colour));
  // The explicit end means that the view needs no terminating null, and a "%" in the text is
  // printed as it is.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void settings_wrapped_label(Font f, Color32 colour, std::string_view text) {
  // A wrap position of 0 means the end of the content region, which settings_card moves in to its
  // right margin.
  ImGui::PushTextWrapPos(0.0f);
  settings_label(f, colour, text);
  ImGui::PopTextWrapPos();
}

void settings_space(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

// The frame belongs under the content, but its height is known only afterwards. The content is
// therefore drawn into channel 1, the frame then into channel 0, and the merge puts them in the
// right order. ImGui does not allow nested splits of one draw list, so a body must not open
// another settings_card in the same window. `width` is the width of the whole card, not of the
// space inside the margins.
void settings_card(std::string_view title, const std::function<void(float width)>& body) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 20.0f, top.y + 18.0f));
  ImGui::BeginGroup();
  // Keeps equal control labels in different cards apart; titles must therefore differ within the
  // page.
  ImGui::PushID(title.data(), title.data() + title.size());
  // An invisible strip that gives the group its full inner width even when the body is narrow.
  ImGui::Dummy(ImVec2(std::max(width - 40.0f, 0.0f), 0.0f));
  settings_label(proportional(10), TEXT_MUTED, title);
  settings_space(14);
  // The card's right margin: what the content sees as the available width
  // ends 20 points before the frame's edge.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float saved_region = window->ContentRegionRect.Max.x;
  const float saved_work = window->WorkRect.Max.x;
  // On a card 500 wide the limit lies 480 from its left edge; as the content starts at 20, it sees
  // 460. min() only ever narrows the region, and both old values must come back after the body, or
  // later cards would shrink too.
  window->ContentRegionRect.Max.x = std::min(saved_region, top.x + width - 20.0f);
  window->WorkRect.Max.x = std::min(saved_work, top.x + width - 20.0f);
  body(width);
  window->ContentRegionRect.Max.x = saved_region;
  window->WorkRect.Max.x = saved_work;
  ImGui::PopID();
  ImGui::EndGroup();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  // Content wider than the card stretches the frame instead of running over its edge.
  const ImRect frame(top, ImVec2(std::max(top.x + width, content_max.x + 20.0f), content_max.y + 18.0f));
  dl->ChannelsSetCurrent(0);
  add_rounded_rect(dl, {.rect = frame,
                        .radii = CornerRadii::same(12.0f),
                        .fill = CHIP_FILL,
                        .stroke_width = 1.0f,
                        .stroke = GLASS_OUTLINE});
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top.x, frame.Max.y));
  // Moving the cursor alone does not extend the window's content; this empty item makes the card's
  // bottom padding count for scrolling.
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// ---------------------------------------------------------------------------
// Memory

std::uint32_t slider_value_at(float x, const ImRect& area, std::uint32_t lo, std::int32_t hi) {
  // The track is inset by the knob's radius of 7, as in the painting code of ram_slider; change
  // both together. For an area from 0 to 114 and a range of 1 to 32, x = 57 gives f = 0.5 and
  // 16.5, rounded to 17.
  const float x0 = area.Min.x + 7.0f;
  const float x1 = area.Max.x - 7.0f;
  const float w = std::max(x1 - x0, 1.0f);
  const float f = std::clamp((x - x0) / w, 0.0f, 1.0f);
  // Compared as doubles, since a negative `hi` would turn into a huge number as unsigned. If `hi`
  // is below `lo`, the result is `lo`.
  const double top = std::max<double>(hi, lo);
  const double v = std::round(static_cast<double>(lo) + (top - lo) * f);
  return static_cast<std::uint32_t>(std::clamp(v, static_cast<double>(lo), top));
}

void ram_slider(std::string_view caption, std::uint32_t& value, std::uint32_t lo, std::int32_t hi, ImRect* area_out) {
  caption_value_row(proportional(12), caption, proportional(13), TEXT_BRIGHT, std::to_string(value) + " GiB");
  settings_space(4);
  const Response r = allocate_clickable(std::string(caption) + "##ram-slider",
                                        ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 16.0f));
  const ImRect area = r.rect;
  if (area_out) *area_out = area;
  const ImGuiIO& io = ImGui::GetIO();
  // ImGui reports an absent mouse as a far negative position, which would otherwise pull the value
  // down to `lo`.
  if ((r.pressed || r.clicked) && ImGui::IsMousePosValid(&io.MousePos))
    value = slider_value_at(io.MousePos.x, area, lo, hi);
  const std::uint32_t top = static_cast<std::uint32_t>(std::max<std::int64_t>(hi, lo));
  // Applied in every frame, not just while dragging, so a stored value outside the range is
  // corrected as soon as the slider is drawn.
  value = std::clamp(value, lo, top);
  if (area.GetWidth() <= 0.0f) return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x0 = area.Min.x + 7.0f;
  const float x1 = area.Max.x - 7.0f;
  const float w = std::max(x1 - x0, 1.0f);
  const float y = area.GetCenter().y;
  // At least 1, so that a range with a single value does not divide by zero; the knob then sits at
  // the left end.
  const float span = static_cast<float>(std::max<std::int64_t>(static_cast<std::int64_t>(top) - lo, 1));
  const float xk = x0 + w * static_cast<float>(value - lo) / span;
  add_rounded_rect(dl, {.rect = ImRect(x0, y - 2, x1, y + 2), .radii = CornerRadii::same(2), .fill = CHIP_FILL_HOVER});
  add_rounded_rect(dl, {.rect = ImRect(x0, y - 2, xk, y + 2), .radii = CornerRadii::same(2), .fill = ACCENT});
  dl->AddCircleFilled(ImVec2(xk, y), 7.0f, to_imgui(r.hovered || r.pressed ? ACCENT_HOVER : ACCENT), 24);
  dl->AddCircle(ImVec2(xk, y), 7.0f, to_imgui(TEXT_DARK), 24, 2.0f);
}

void settings_memory_block(float, std::uint32_t& min_gb, std::uint32_t& max_gb, SettingsPageLayout* layout) {
  ram_slider("Минимум", min_gb, 1, 32, layout ? &layout->min_slider : nullptr);
  settings_space(14);
  // The minimum just set is the lower bound here, so the order of the sliders matters: with a
  // maximum of 8, dragging the minimum to 12 lifts the maximum to 12 in the same frame.
  ram_slider("Максимум", max_gb, min_gb, 64, layout ? &layout->max_slider : nullptr);
  settings_space(12);
  settings_label(proportional(11), TEXT_MUTED, "Совет: -Xmx больше половины свободной ОЗУ обычно даёт нестабильные паузы GC.");
}

// ---------------------------------------------------------------------------
// Update channel

void settings_channel_block(std::string& channel) {
  static constexpr std::pair<std::string_view, std::string_view> kChannels[] = {
      {"stable", "Стабильный"}, {"beta", "Бета"}, {"test", "Тест"}};
  for (auto [value, label] : kChannels) {
    if (segmented_selector(label, channel == value)) channel = std::string(value);
    ImGui::SameLine(0, 8);
  }
  // Ends the row that the SameLine after the last selector left open.
  ImGui::NewLine();
  // Any value other than "stable" brings the warning, even one that matches no selector.
  if (channel != "stable") {
    settings_space(8);
    settings_label(proportional(11), kWarning, "Бета/тест: возможны нестабильные сборки.");
  }
  settings_space(6);
  settings_label(proportional(11), TEXT_MUTED,
                 "Применится при следующей проверке обновлений (~10 мин) или перезапуске.");
}

// ---------------------------------------------------------------------------
// Information

std::string server_display_text(std::string_view address) {
  while (address.starts_with("https://")) address.remove_prefix(8);
  while (address.starts_with("http://")) address.remove_prefix(7);
  while (address.ends_with('/')) address.remove_suffix(1);
  // Only the scheme and the trailing slashes are cut; a port or an inner path stays.
  return std::string(address);
}

std::string path_display_text(const fs::path& path) { return encode_utf8(decode_utf8(path_utf8(path))); }

namespace {

void info_row(std::string_view caption, std::string_view value) {
  caption_value_row(proportional(12), caption, mono(12), TEXT_BRIGHT, value);
  settings_space(8);
}

}  // namespace

void settings_info_block(const App& app) {
  info_row("Версия", "v" + std::string(deployment::kLauncherVersion));
  if (app.session)
    info_row("Игрок",
             app.session->display_username.empty() ? app.session->minecraft_username : app.session->display_username);
  info_row("Сервер", server_display_text(app.config.backend_url));
  // Shortened in the middle, so the start and the end of the path stay readable; in the monospace
  // font the limit of 42 characters also limits the width.
  info_row("Папка", ellipsize_middle(path_display_text(app.storage_root_in_use()), 42));
  // The id becomes a folder name in the path below, so the row appears only when an id is resolved
  // and passes the plain check.
  if (auto id = app.resolve_instance_id(); id && is_plain_instance_id(*id))
    info_row("Папка пака", ellipsize_middle(path_display_text(app.data_dir_in_use() / "instances" / *id / "pack"), 42));
}

}  // namespace ozo::ui
