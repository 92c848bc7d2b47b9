/*
 * Draws the page of one project: a banner supplied by a hook, a scrolling column with server
 * status, description and media gallery, and on wide windows a right column with news and reviews.
 * project_detail_screen looks up the open project each frame, lays out the areas from the opening
 * animation and calls the panels, which read their lists through the App's caches. Clicking a
 * media tile fills app.lightbox, and the lightbox is then drawn last, above the page. Closing the
 * page or the lightbox resets its optional in the App.
 */
#include "ui/pages/project_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/open_url.h"
#include "core/civil_date.h"
#include "core/utf8_text.h"
#include "ui/kit/context.h"
#include "ui/kit/focus.h"
#include "ui/kit/fonts.h"
#include "ui/kit/painters.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace ozo::ui {

namespace {

// The stretch is divided out in advance, so a hover that is stretched by that factor lasts 0.138 s
// on screen.
constexpr float kHoverSeconds = 0.138f / kAnimationStretch;
// Length of the lightbox transition in either direction; lightbox_progress divides by it.
constexpr double kLightboxSeconds = 0.32;
constexpr Color32 kPanelStroke = Color32::premultiplied(5, 6, 7, 156);
constexpr Color32 kStars = Color32::hex(0xD9B25A);

// Clamping comes first because converting an out-of-range float to an 8-bit integer is undefined
// in C++. The fraction is cut off, so 127.9 becomes 127.
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// (r, g, b) with alpha `a` (0..255), alpha only following t.
Color32 alpha_only(std::uint8_t r, std::uint8_t g, std::uint8_t b, float a) {
  return Color32::unmultiplied(r, g, b, byte_of(a));
}

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// The order is left, top, right, bottom, the same in which draw_media_tiles stores from_rect.
ImRect rect_of(const float r[4]) { return ImRect(r[0], r[1], r[2], r[3]); }

// The largest rectangle of the picture's aspect inside `box`, centred; a
// picture without size fills the box.
ImRect fit_inside(const ImRect& box, int w, int h) {
  if (w <= 0 || h <= 0) return box;
  // The smaller of the two ratios lets both sides fit. A picture of 400 by 400 in a box of 320 by
  // 180 has ratios 0.8 and 0.45 and is drawn 180 by 180; small pictures are enlarged the same way.
  const float scale = std::min(box.GetWidth() / w, box.GetHeight() / h);
  const ImVec2 size(w * scale, h * scale);
  const ImVec2 c = box.GetCenter();
  return ImRect(c.x - size.x / 2, c.y - size.y / 2, c.x + size.x / 2, c.y + size.y / 2);
}

float hover_fraction(ImGuiID id, bool hovered) { return std::clamp(animate(id, hovered ? 1.0f : 0.0f, kHoverSeconds), 0.0f, 1.0f); }

// A click-sensing rectangle that is not part of the layout.
struct Hit {
  bool hovered = false;
  bool clicked = false;
};
Hit sense(const char* label, const ImRect& rect) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The id is hashed from the label within the current window, so a label has to be unique there.
  const ImGuiID id = window->GetID(label);
  Hit hit;
  // ItemAdd registers the rectangle without moving the layout cursor. It returns false when the
  // rectangle is clipped away, and the caller then sees neither hover nor click.
  if (!ImGui::ItemAdd(rect, id)) return hit;
  bool held = false;
  hit.clicked = ImGui::ButtonBehavior(rect, id, &hit.hovered, &held);
  // Activation from the keyboard counts as a click. The focus radius passed along is at most 10
  // points, or half the height of a lower rectangle.
  hit.clicked |= keyboard_button(id, rect, std::min(10.0f, rect.GetHeight() * 0.5f));
  return hit;
}

RemoteImage picture_of(const ProjectPageHooks& hooks, std::string_view key, std::string_view url) {
  // The picture hook is optional; without it the caller gets a default RemoteImage and still draws
  // its placeholder.
  return hooks.picture ? hooks.picture(key, url) : RemoteImage{};
}

// ---------------------------------------------------------------- spinner rows

void draw_list_loading(float t) {
  ImGui::Dummy(ImVec2(0, 24));
  // A width of at least 1 keeps the strip a real item when the panel has been squeezed to nothing.
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::Dummy(ImVec2(w, 30));
  const ImRect row(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  draw_spinner_dots(ImGui::GetWindowDrawList(), row.GetCenter(), faded(ACCENT, t));
}

// ------------------------------------------------------------------ gallery

void draw_media_tiles(App& app, const InstanceInfo& project, const std::vector<MediaItem>& items,
                      const ProjectPageHooks& hooks, float now, float start) {
  constexpr float kW = 320, kH = 180, kR = 12, kGap = 12;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t n = 0; n < items.size(); ++n) {
    const MediaItem& item = items[n];
    // Tiles stay on one line however many there are, and the surrounding child window scrolls
    // sideways. The gap is the style's spacing plus 12 points.
    if (n > 0) ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + kGap);
    // Each tile starts 0.08 s after the one before and takes 0.45 s, so the third one moves from
    // 0.16 to 0.61 s after the start.
    const float p = std::clamp((now - start - 0.08f * n) / 0.45f, 0.0f, 1.0f);
    // A cubic curve that starts fast and settles slowly: halfway in time, p = 0.5, gives e =
    // 0.875.
    const float e = 1.0f - (1.0f - p) * (1.0f - p) * (1.0f - p);
    const int a = static_cast<int>(255.0f * e);

    const auto resolved = resolve_content_url(app.backend_base, item.url);
    // An address that cannot be resolved becomes an empty string, and the tile is still laid out
    // so the others keep their places.
    const std::string url = resolved.value_or(std::string());
    // Pictures are keyed by their address: a refresh that reorders or
    // replaces the media never shows a tile another one's picture.
    const std::string key = "media-" + url;
    ImGui::PushID(static_cast<int>(n));
    // The button occupies the fixed slot while the picture is drawn in a shifted copy of it. Hover
    // is thus tested against a place that does not move, and lifting the tile cannot make it lose
    // the pointer.
    ImGui::InvisibleButton("##tile", ImVec2(kW, kH));
    ImGui::PopID();
    const ImRect slot(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) ||
                         keyboard_button(ImGui::GetItemID(), slot, 10.0f) ||
                         GImGui->NavActivateId == ImGui::GetItemID();
    const float h = hover_fraction(animation_id("media_tile", key), ImGui::IsItemHovered());
    ImRect r = slot;
    // A new tile slides in from 60 points to the right, and a hovered one rises by up to 4.
    r.Translate(ImVec2((1.0f - e) * 60.0f, -4.0f * h));

    const bool video = is_video_media(item.kind, url);
    const bool shown = app.lightbox && app.lightbox->project_id == project.id && app.lightbox->media_id == item.id;
    // While the lightbox holds this medium, the gallery shows just an outline in its slot, as if
    // the picture had been lifted out. The continue also skips the click handling, so it cannot be
    // opened twice.
    if (shown) {
      dl->PushClipRect(slot.Min, slot.Max, true);
      add_rounded_rect(dl, {.rect = r, .radii = CornerRadii::same(kR), .stroke_width = 1,
                            .stroke = Color32::unmultiplied(255, 255, 255, byte_of(30.0f * a / 255.0f))});
      dl->PopClipRect();
      continue;
    }

    ImRect clip = slot;
    // The clip reaches 20 points beyond the slot, enough for the shadow and the hover lift, and
    // cuts off the rest of a tile still sliding in.
    clip.Expand(20);
    dl->PushClipRect(clip.Min, clip.Max, true);
    ImRect shadow = r;
    shadow.Translate(ImVec2(0, 5));
    add_rounded_rect(dl, {.rect = shadow, .radii = CornerRadii::same(kR),
                          .fill = Color32::black_alpha(byte_of(120.0f * a / 255.0f))});
    // An address that cannot be fetched counts as a failed picture.
    const RemoteImage pic = resolved ? picture_of(hooks, key, url) : RemoteImage{.status = RemoteImageStatus::Failed};
    const TextureHandle& tex = pic.texture;
    add_rounded_rect(dl, {.rect = r, .radii = CornerRadii::same(kR),
                          .fill = faded(tex ? Color32::hex(0x0F0F11) : Color32::hex(0x141416), e)});
    if (tex) {
      // A white fill leaves the texture's own colours unchanged, and its alpha carries the fade.
      add_rounded_rect(dl, {.rect = fit_inside(r, tex->width, tex->height), .radii = CornerRadii::same(kR / 2),
                            .fill = faded(Color32::hex(0xFFFFFF), e), .texture = tex->id});
    } else if (pic.status != RemoteImageStatus::Failed) {
      paint_text(dl, font(Family::Proportional, 12), r.GetCenter(), kCenter, to_imgui(faded(Color32::hex(0xB4B4B4), e)),
                 "Загружается…");
    }
    // The outline's alpha rises from 40 at rest to 140 under the pointer, but is capped by the
    // tile's own alpha so the border does not appear before the picture.
    add_rounded_rect(dl, {.rect = r, .radii = CornerRadii::same(kR), .stroke_width = 1,
                          .stroke = Color32::unmultiplied(255, 255, 255,
                                                          byte_of(std::min<float>(a, std::clamp(40 + 100 * h, 0.0f, 255.0f))))});
    if (video) {
      const ImVec2 c = r.GetCenter();
      // The dark disc starts only once the tile's alpha has passed 40 and ends at 215, so a - 40
      // is positive wherever it is used.
      if (a > 40) dl->AddCircleFilled(c, 22, to_imgui(Color32::black_alpha(byte_of(a - 40.0f))), 32);
      dl->AddTriangleFilled(ImVec2(c.x - 8.8f, c.y - 12.1f), ImVec2(c.x - 8.8f, c.y + 12.1f), ImVec2(c.x + 12.1f, c.y),
                            to_imgui(Color32::unmultiplied(255, 255, 255, byte_of(a))));
    }
    dl->PopClipRect();

    if (clicked) {
      LightboxState box;
      box.project_id = project.id;
      box.url = url;
      box.caption = item.caption;
      box.media_id = item.id;
      // The rectangle stored is the one drawn, including slide and hover lift, in screen
      // coordinates. The lightbox then grows out of exactly what the user saw.
      box.from_rect[0] = r.Min.x;
      box.from_rect[1] = r.Min.y;
      box.from_rect[2] = r.Max.x;
      box.from_rect[3] = r.Max.y;
      // The same ImGui clock is read by draw_lightbox; a time from another clock would break the
      // progress.
      box.opened_at = ImGui::GetTime();
      box.is_video = video;
      app.lightbox = std::move(box);
    }
  }
}

// ----------------------------------------------------------------- overview

void draw_server_status_line(const App& app, const InstanceInfo& project) {
  std::string text;
  Color32 dot;
  auto it = app.pings.find(project.id);
  // A project without an entry in the ping map has no result yet, which is shown as a running
  // check and not as a failure.
  if (it == app.pings.end()) {
    text = "Проверка статуса · " + project.server_addr;
    dot = Color32::premultiplied(161, 161, 161, 200);
  } else if (it->second.reachable) {
    text = "Онлайн · " + std::to_string(it->second.players_online) + " / " + std::to_string(it->second.players_max) + " · " +
           std::to_string(it->second.latency_ms) + " ms · " + project.server_addr;
    dot = Color32::hex(0x83B65C);
  } else {
    text = "Сервер недоступен · " + project.server_addr;
    dot = Color32::hex(0xD7805F);
  }
  // An empty 14-point item keeps the room, and the two circles are painted around its centre: a
  // dark ring of radius 6.5 under the coloured dot of radius 5.
  ImGui::Dummy(ImVec2(14, 14));
  const ImVec2 c = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).GetCenter();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddCircleFilled(c, 6.5f, to_imgui(Color32::premultiplied(0, 0, 0, 120)), 24);
  dl->AddCircleFilled(c, 5.0f, to_imgui(dot), 24);
  ImGui::SameLine(0, 2);
  ScopedFont f(font(Family::Proportional, 12));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(TEXT_MUTED));
  // The text holds a server address taken from data, so it is printed unformatted; a percent sign
  // in it is then just a character.
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

void wrapped_label(std::string_view text, float size, Color32 colour) {
  ScopedFont f(font(Family::Proportional, size));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(colour));
  // A wrap position of 0 means the right edge of the window's content area, and it takes the place
  // of any wrap position the caller has pushed.
  ImGui::PushTextWrapPos(0.0f);
  // Both ends are passed because a string_view need not be zero-terminated.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void draw_project_overview(App& app, const ImRect& body, const InstanceInfo& project, float t,
                           const ProjectPageHooks& hooks) {
  ImGui::PushItemWidth(body.GetWidth() - 8);
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + body.GetWidth() - 8);
  // An address of only white space counts as none, and then the status line and the gap under it
  // are both left out.
  if (!blank(project.server_addr)) {
    draw_server_status_line(app, project);
    ImGui::Dummy(ImVec2(0, 10));
  }
  if (!blank(project.description)) wrapped_label(project.description, 14, faded(TEXT, t));
  else wrapped_label("Описание сервера не задано.", 13, faded(TEXT_MUTED, t));
  ImGui::Dummy(ImVec2(0, 18));

  auto read = read_content<MediaItem>(app.media_cache, app.backend_base, project.id, media_fetch(), app.gui_context);
  // Items are preferred over the loading state, so a refresh keeps the gallery visible. With no
  // items and no load in progress the section takes no room.
  if (!read.items.empty()) {
    const float now = static_cast<float>(ImGui::GetTime());
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID start_key = animation_id("media_gallery_start", project.id);
    // The start time lives in the window's storage under the project's id, with -1 meaning not
    // started. ImGui keeps this pointer valid only until another key is added to that storage, so
    // nothing before its last use below may add one.
    float* start = storage->GetFloatRef(start_key, -1.0f);
    // The clock starts in the first frame that has items, not when the page opens, so the entrance
    // is not lost while the list is loading.
    if (*start < 0.0f) *start = now;
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The child is 204 high: 12 points above the tiles, 180 for the tiles and 12 below. The upper
    // 12 also leave room for the hover lift, which the child's edge would otherwise cut.
    ImGui::BeginChild(outside_id("media_scroll", project.id), ImVec2(w, 204), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
    ImGui::SetCursorPosY(12);
    draw_media_tiles(app, project, read.items, hooks, now, *start);
    ImGui::EndChild();
    // Frames are requested until the last tile has come to rest. With 5 items that tile ends at
    // 0.77 s, and the limit of 0.85 s covers it.
    if (now - *start < 0.45f + 0.08f * read.items.size()) request_repaint();
    ImGui::Dummy(ImVec2(0, 12));
  } else if (read.loading) {
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::Dummy(ImVec2(w, 40));
    draw_spinner_dots(ImGui::GetWindowDrawList(), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).GetCenter(),
                      ACCENT);
  }
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
}

// --------------------------------------------------------------------- news

void draw_news_list(App& app, const std::vector<NewsItem>& items, float t,
                    const ProjectPageHooks& hooks) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Font title_font = font(Family::Proportional, 14);
  const Font date_font = font(Family::Monospace, 11);
  const Font body_font = font(Family::Proportional, 12);
  // Gaps between cards are the given ones, without the layout's own.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  // Each pass measures a card first, then reserves its height, then paints it, because the height
  // depends on the wrapped body and on whether a picture is present.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const NewsItem& item = items[i];
    if (i > 0) ImGui::Dummy(ImVec2(0, 10));
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The handle stays empty without an image address, with one that does not resolve, or until
    // the picture has arrived. The card then uses the layout without a picture and grows once a
    // texture exists.
    TextureHandle tex;
    if (!item.image_url.empty()) {
      if (auto url = resolve_content_url(app.backend_base, item.image_url))
        tex = picture_of(hooks, "news-" + *url, *url).texture;
    }
    float body_h = 0;
    // The wrap width is the card less 12 points on both sides. The measurement here and the
    // AddText call at the end must use the same font, size and wrap, or the text would not match
    // the card's height.
    const float wrap = std::max(w - 24, 20.0f);
    if (!item.body.empty())
      body_h = body_font.face->CalcTextSizeA(body_font.size, FLT_MAX, wrap, item.body.data(),
                                             item.body.data() + item.body.size()).y;
    // The body starts 54 points down, or 182 with a picture, and 16 points remain below it. A body
    // 30 high gives a card of 100, or 228 with a picture.
    const float card_h = body_h + (tex ? 186.0f : 58.0f) + 12.0f;
    ImGui::Dummy(ImVec2(w, card_h));
    const ImVec2 p0 = ImGui::GetItemRectMin();
    const ImRect card(p0, ImVec2(p0.x + w, p0.y + card_h));
    add_rounded_rect(dl, {.rect = card, .radii = CornerRadii::same(10),
                          .fill = alpha_only(20, 20, 24, 220 * t), .stroke_width = 1,
                          .stroke = item.pinned ? alpha_only(131, 182, 92, 140 * t) : faded(kPanelStroke, t)});
    float title_x = p0.x + 12;
    if (item.pinned) {
      // The pin mark lies above the 16-bit range the font atlas holds.
      const float size = title_font.size;
      paint_pin(dl, ImVec2(title_x, p0.y + 12 + 1), size, faded(ACCENT, t));
      // The title moves right by the pin's size and the width of one space, so it starts at the
      // usual margin when nothing is pinned.
      title_x += size + text_size(title_font, " ").x;
    }
    // The title is painted on one line without shortening, so a long one is cut at the card's
    // edge.
    dl->PushClipRect(card.Min, card.Max, true);
    paint_text(dl, title_font, ImVec2(title_x, p0.y + 12), kLeftTop, to_imgui(faded(TEXT, t)), item.title);
    dl->PopClipRect();
    // A time of zero or less counts as unknown, and no date is painted.
    if (item.created_at > 0)
      paint_text(dl, date_font, ImVec2(p0.x + 12, p0.y + 36), kLeftTop, to_imgui(faded(TEXT_MUTED, t)),
                 format_short_date(item.created_at));
    if (tex) {
      const ImRect box(p0.x + 12, p0.y + 54, p0.x + w - 12, p0.y + 174);
      ImRect uv(0, 0, 1, 1);
      // Without a known size there is no aspect to compute, and the whole texture is stretched
      // over the box.
      if (tex->width > 0 && tex->height > 0) {
        const float a = static_cast<float>(tex->width) / tex->height;
        const float b = box.GetWidth() / box.GetHeight();
        // The picture covers the box, and the surplus is cut equally from two sides through the
        // texture coordinates. An aspect of 2 in a box of 1.5 gives b / a = 0.75, so u runs from
        // 0.125 to 0.875; a taller picture loses top and bottom instead.
        if (a > b) uv = ImRect((1 - b / a) / 2, 0, 1 - (1 - b / a) / 2, 1);
        else uv = ImRect(0, (1 - a / b) / 2, 1, 1 - (1 - a / b) / 2);
      }
      add_rounded_rect(dl, {.rect = box, .radii = CornerRadii::same(6), .fill = faded(Color32::hex(0xFFFFFF), t),
                            .texture = tex->id, .uv = uv});
    }
    if (!item.body.empty())
      dl->AddText(body_font.face, body_font.size, ImVec2(p0.x + 12, p0.y + (tex ? 182 : 54)), to_imgui(faded(TEXT, t)),
                  item.body.data(), item.body.data() + item.body.size(), wrap);
  }
  ImGui::PopStyleVar();
}

void news_panel(App& app, const InstanceInfo& project, const ImRect& rect, float t, const ProjectPageHooks& hooks) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  add_rounded_rect(dl, {.rect = rect, .radii = CornerRadii::same(14), .fill = alpha_only(14, 14, 16, 240 * t),
                        .stroke_width = 1, .stroke = faded(kPanelStroke, t)});
  const float L = rect.Min.x, T = rect.Min.y, R = rect.Max.x, B = rect.Max.y;
  paint_text(dl, font(Family::Monospace, 11), ImVec2(L + 18, T + 16), kLeftTop, to_imgui(faded(TEXT_MUTED, t)),
             "НОВОСТИ");
  paint_text(dl, font(Family::Proportional, 15), ImVec2(L + 18, T + 30), kLeftTop, to_imgui(faded(TEXT, t)),
             project.name.empty() ? project.id : project.name);
  dl->AddLine(ImVec2(L + 18, T + 58), ImVec2(R - 18, T + 58), to_imgui(alpha_only(40, 40, 44, 140 * t)), 1.0f);

  // The list is read every frame from the cache under the project's id, so the panel changes state
  // as soon as the cached result does.
  auto read = read_content<NewsItem>(app.news_cache, app.backend_base, project.id, news_fetch(), app.gui_context);
  const ImRect content(L + 14, T + 70, R - 14, B - 14);
  ImGui::SetCursorScreenPos(content.Min);
  // ImGui takes a child size of zero or below as relative to the remaining space, so a collapsed
  // panel is given 1 point instead of suddenly filling the window.
  ImGui::BeginChild(outside_id("pd_news_scroll", project.id), ImVec2(std::max(content.GetWidth(), 1.0f), std::max(content.GetHeight(), 1.0f)), false,
                    ImGuiWindowFlags_NoBackground);
  // Items come first, so news already read stay visible during a reload or after a failed one. The
  // empty message needs both no load in progress and no error.
  if (!read.items.empty()) {
    draw_news_list(app, read.items, t, hooks);
  } else if (read.loading) {
    draw_list_loading(t);
  } else if (!read.error) {
    ImGui::Dummy(ImVec2(0, 20));
    wrapped_label("Новостей пока нет.\nАдмин может добавить их в /admin/instances/<id>/news", 12, faded(TEXT_MUTED, t));
  } else {
    ImGui::Dummy(ImVec2(0, 20));
    wrapped_label("Не удалось загрузить новости", 12, faded(ERROR, t));
  }
  ImGui::EndChild();
}

// ------------------------------------------------------------------ reviews

void review_stars_row(const ReviewItem& review, float row_w, float t) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Font f13 = font(Family::Proportional, 13);
  const float row_h = f13.size + 4;
  // The whole row is one layout item; stars, name and date are painted into it around a common
  // centre line.
  ImGui::Dummy(ImVec2(row_w, row_h));
  const float cy = p0.y + row_h / 2;
  const std::string stars = star_text(review.stars);
  paint_text(dl, f13, ImVec2(p0.x, cy), kLeftCenter, to_imgui(faded(kStars, t)), stars);
  // The name begins after the measured stars, with the style's spacing plus 6 points between them.
  const float name_x = p0.x + text_size(f13, stars).x + ImGui::GetStyle().ItemSpacing.x + 6;
  float name_end = p0.x + row_w;
  if (review.created_at > 0) {
    const Font f11 = font(Family::Proportional, 11);
    const std::string date = format_short_date(review.created_at);
    paint_text(dl, f11, ImVec2(p0.x + row_w, cy), Anchor{Align::Max, Align::Center}, to_imgui(faded(TEXT_MUTED, t)),
               date);
    // The room for the name shrinks by the date and a 10-point gap; a review without a date leaves
    // the full row to it.
    name_end -= text_size(f11, date).x + 10;
  }
  // A long name ends in "…" before the date instead of running under it.
  paint_text(dl, f13, ImVec2(name_x, cy), kLeftCenter, to_imgui(faded(TEXT, t)),
             layout_card_text(f13, review.username, std::max(name_end - name_x, 1.0f)));
}

void draw_reviews_list(const std::vector<ReviewItem>& reviews, float t) {
  // With no vertical spacing from the style, the Dummy items alone set the distances: 8 points
  // between cards and 10 above and below the text.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    const ReviewItem& review = reviews[i];
    if (i > 0) ImGui::Dummy(ImVec2(0, 8));
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float inner = std::max(w - 24, 1.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The text is drawn into the upper channel first and the background into the lower one
    // afterwards, since the card's height is known only when the group has closed.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(w, 10));
    // The indent of 12 on the left matches `inner`, which is the card's width less 12 on both
    // sides.
    ImGui::Indent(12);
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + inner);
    review_stars_row(review, inner, t);
    // A review with stars but no words gets just the row with the stars.
    if (!blank(review.review)) {
      ImGui::Dummy(ImVec2(0, 4));
      wrapped_label(review.review, 13, faded(TEXT, 0.92f * t));
    }
    ImGui::PopTextWrapPos();
    ImGui::Unindent(12);
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::EndGroup();
    ImGui::PopID();
    // The width comes from the measured panel and only the bottom edge from the group, so a wide
    // line cannot stretch the card.
    const ImVec2 p1(p0.x + w, ImGui::GetItemRectMax().y);
    dl->ChannelsSetCurrent(0);
    add_rounded_rect(dl, {.rect = ImRect(p0, p1), .radii = CornerRadii::same(8),
                          .fill = Color32::unmultiplied(20, 22, 18, byte_of(180 * t)), .stroke_width = 1,
                          .stroke = Color32::unmultiplied(255, 255, 255, byte_of(20 * t))});
    dl->ChannelsMerge();
  }
  ImGui::PopStyleVar();
}

void reviews_block(App& app, const InstanceInfo& project, const ImRect& rect, float t) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  add_rounded_rect(dl, {.rect = rect, .radii = CornerRadii::same(14), .fill = alpha_only(14, 14, 16, 240 * t),
                        .stroke_width = 1, .stroke = faded(kPanelStroke, t)});
  // The reviews are read before the header is painted because the header shows their number; with
  // none it shows the title alone.
  auto read =
      read_content<ReviewItem>(app.reviews_cache, app.backend_base, project.id, reviews_fetch(), app.gui_context);
  const std::string header =
      read.items.empty() ? std::string("ОТЗЫВЫ") : "ОТЗЫВЫ · " + std::to_string(read.items.size());
  paint_text(dl, font(Family::Monospace, 11), ImVec2(rect.Min.x + 18, rect.Min.y + 16), kLeftTop,
             to_imgui(faded(TEXT_MUTED, t)), header);
  dl->AddLine(ImVec2(rect.Min.x + 18, rect.Min.y + 38), ImVec2(rect.Max.x - 18, rect.Min.y + 38),
              to_imgui(alpha_only(40, 40, 44, 140 * t)), 1.0f);
  const ImRect content(rect.Min.x + 14, rect.Min.y + 48, rect.Max.x - 14, rect.Max.y - 14);
  // The child window starts below the header, so the title and the line stay in place while the
  // reviews scroll.
  ImGui::SetCursorScreenPos(content.Min);
  ImGui::BeginChild(outside_id("pd_reviews_scroll", project.id), ImVec2(std::max(content.GetWidth(), 1.0f), std::max(content.GetHeight(), 1.0f)), false,
                    ImGuiWindowFlags_NoBackground);
  if (!read.items.empty()) {
    draw_reviews_list(read.items, t);
  } else if (read.loading) {
    draw_list_loading(t);
  } else if (read.error) {
    ImGui::Dummy(ImVec2(0, 10));
    wrapped_label("Не удалось загрузить отзывы", 12, faded(ERROR, t));
  } else {
    ImGui::Dummy(ImVec2(0, 10));
    wrapped_label("Пока никто не оставил отзыв.", 12, faded(TEXT_MUTED, t));
  }
  ImGui::EndChild();
}

// ----------------------------------------------------------------- lightbox

void draw_lightbox(App& app, const ImRect& A, const ProjectPageHooks& hooks) {
  // The reference points into app.lightbox, so nothing may use it after the reset near the end;
  // the return there sees to that.
  LightboxState& box = *app.lightbox;
  const double now = ImGui::GetTime();
  // Progress runs from 0 to 1 on opening and back to 0 on closing, so the same drawing code plays
  // the movement in both directions.
  const float u = lightbox_progress(box, now);
  const float e = 1.0f - (1.0f - u) * (1.0f - u) * (1.0f - u);
  const std::string ids = box.project_id + "-" + std::to_string(box.media_id);

  ImGui::SetNextWindowPos(A.Min);
  ImGui::SetNextWindowSize(A.GetSize());
  // Begin reads padding and border when it is called, so they are pushed before it and popped
  // right after, without affecting later windows.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // The window's name hashes the project id as bytes: "###" in it must not
  // reset the name.
  char area_id[40];
  // The name takes 15 characters, 8 hex digits and the terminating zero, 24 in all, which fits the
  // buffer whatever the length of the project id.
  std::snprintf(area_id, sizeof area_id, "##lightbox_area%08X", ImHashData(ids.data(), ids.size()));
  ImGui::Begin(area_id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  // Repeated each frame, so the lightbox stays in front even if another window has been raised
  // since.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::uint8_t a = byte_of(200.0f * e);
  dl->AddRectFilled(A.Min, A.Max, to_imgui(Color32::black_alpha(a)));

  // The target is 86 percent of the area, capped at 1280 by 800. An area of 1000 by 700 gives 860
  // by 602, and one of 1600 by 1000 reaches both caps.
  const ImVec2 target(std::min(0.86f * A.GetWidth(), 1280.0f), std::min(0.86f * A.GetHeight(), 800.0f));
  const ImVec2 c = A.GetCenter();
  const ImRect to(c.x - target.x / 2, c.y - target.y / 2, c.x + target.x / 2, c.y + target.y / 2);
  const ImRect from = rect_of(box.from_rect);
  // Every edge moves on its own from the tile to the target. At e = 0 the frame lies exactly on
  // the tile, and at e = 1 it is centred at full size.
  const ImRect Q(from.Min.x + (to.Min.x - from.Min.x) * e, from.Min.y + (to.Min.y - from.Min.y) * e,
                 from.Max.x + (to.Max.x - from.Max.x) * e, from.Max.y + (to.Max.y - from.Max.y) * e);

  const RemoteImage pic =
      box.url.empty() ? RemoteImage{.status = RemoteImageStatus::Failed} : picture_of(hooks, "lightbox-" + box.url, box.url);
  const TextureHandle& tex = pic.texture;
  if (!tex) {
    add_rounded_rect(dl, {.rect = Q, .radii = CornerRadii::same(14), .fill = Color32::opaque(20, 20, 22)});
    if (pic.status != RemoteImageStatus::Failed)
      paint_text(dl, font(Family::Proportional, 13), Q.GetCenter(), kCenter, to_imgui(Color32::opaque(180, 180, 180)),
                 "Загружается…");
  } else {
    // The dark backing fills the frame while the picture keeps its aspect inside it, so any spare
    // room shows as dark bars.
    add_rounded_rect(dl, {.rect = Q, .radii = CornerRadii::same(14), .fill = Color32::opaque(15, 15, 17)});
    add_rounded_rect(dl, {.rect = fit_inside(Q, tex->width, tex->height), .radii = CornerRadii::same(6),
                          .fill = Color32::hex(0xFFFFFF), .texture = tex->id});
  }
  add_rounded_rect(dl, {.rect = Q, .radii = CornerRadii::same(14), .stroke_width = 1,
                        .stroke = Color32::unmultiplied(255, 255, 255, byte_of(40 * e))});
  // The caption waits for the second half of the movement and then fades in from zero; at e = 0.75
  // its alpha is 127.
  if (e > 0.5f && !blank(box.caption))
    paint_text(dl, font(Family::Proportional, 13), ImVec2(Q.GetCenter().x, Q.Max.y + 14),
               Anchor{Align::Center, Align::Min},
               to_imgui(Color32::unmultiplied(220, 220, 220, byte_of((e - 0.5f) * 2 * 255))),
               std::string(trim_unicode(box.caption)));

  // The buttons claim the pointer before the backdrop does.
  const ImRect close_rect(A.Max.x - 52, A.Min.y + 16, A.Max.x - 16, A.Min.y + 52);
  const Hit close = sense("##lightbox_close", close_rect);
  Hit play;
  if (box.is_video) {
    const ImVec2 qc = Q.GetCenter();
    // The click area is a 96-point square, while the disc has a radius of 48 and grows to 52 under
    // the pointer.
    play = sense("##lightbox_play", ImRect(qc.x - 48, qc.y - 48, qc.x + 48, qc.y + 48));
    const float h = hover_fraction(animation_id("lightbox_play", ids), play.hovered);
    dl->AddCircleFilled(qc, 48 + 4 * h, to_imgui(Color32::black_alpha(a)), 48);
    dl->AddTriangleFilled(ImVec2(qc.x - 19.2f, qc.y - 26.4f), ImVec2(qc.x - 19.2f, qc.y + 26.4f),
                          ImVec2(qc.x + 26.4f, qc.y), to_imgui(Color32::unmultiplied(255, 255, 255, byte_of(255 * e))));
  }
  {
    const float h = hover_fraction(animation_id("lightbox_close", ids), close.hovered);
    const ImVec2 cc = close_rect.GetCenter();
    dl->AddCircleFilled(cc, 16, to_imgui(Color32::unmultiplied(byte_of(20 + 40 * h), 20, 22, byte_of(220 * e))), 32);
    paint_text(dl, font(Family::Proportional, 18), cc, kCenter,
               to_imgui(Color32::unmultiplied(230, 230, 230, byte_of(255 * e))), "✕");
  }
  ImGui::SetCursorScreenPos(A.Min);
  // The backdrop covers the whole area, the picture included. That is why the pointer is also
  // tested against the frame: a click on the picture must not close the lightbox.
  const Hit backdrop = sense("##lightbox_bg", A);
  const bool outside = !Q.Contains(ImGui::GetIO().MousePos);
  // The window is ended before any state changes, so the early return below leaves Begin and End
  // paired.
  ImGui::End();

  // Only an address that passes is_web_url is handed on, to the hook if one is set and otherwise
  // to open_url.
  if (play.clicked && is_web_url(box.url)) {
    if (hooks.open_link) hooks.open_link(box.url);
    else (void)open_url(box.url);
  }
  if (box.closing) {
    // The state is dropped only when the closing movement has reached 0. The extra repaint draws a
    // frame without the lightbox, so the gallery tile returns at once.
    if (u <= 0.0f) {
      app.lightbox.reset();
      request_repaint();
      return;
    }
  } else {
    // Key repeat is off, so holding Escape counts as one press.
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Playing a video closes the lightbox too, as the link is opened elsewhere.
    if (escape || close.clicked || (backdrop.clicked && outside) || play.clicked) {
      box.closing = true;
      box.closed_at = now;
    }
  }
  // Frames are requested only while the movement is under way; a lightbox at rest asks for none.
  if (u > 0.0f && u < 1.0f) request_repaint();
}

}  // namespace

// ---------------------------------------------------------------------- api

Color32 faded(Color32 c, float t) {
  // The colour is premultiplied, so all four channels shrink together: (100, 60, 20, 200) at t =
  // 0.5 gives (50, 30, 10, 100). Scaling alpha alone would leave the colour too bright.
  return Color32::premultiplied(byte_of(c.r * t), byte_of(c.g * t), byte_of(c.b * t), byte_of(c.a * t));
}

std::string star_text(std::int64_t stars) {
  // Out-of-range ratings are pulled into 0 to 5, so the result has five marks in any case: 3 gives
  // "★★★☆☆", 7 gives five full ones and -1 gives none.
  const std::int64_t k = std::clamp<std::int64_t>(stars, 0, 5);
  std::string out;
  for (std::int64_t i = 0; i < 5; ++i) out += i < k ? "★" : "☆";
  return out;
}

RightColumn right_column_split(const ImRect& P, float t) {
  RightColumn col;
  // A page of 760 points or less gets no right column and the default result.
  // project_detail_screen tests the same limit for its own layout, so the two must change
  // together.
  if (!(P.GetWidth() > 760.0f)) return col;
  col.shown = true;
  // The column rests 24 points from the right edge, as 384 less its width of 360. At t = 0 it
  // starts 376 further right and slides in as the page opens.
  const float slide = (1.0f - t) * 376.0f;
  const float x0 = P.Max.x - 384.0f + slide, x1 = x0 + 360.0f;
  const float top = P.Min.y + 48.0f, bottom = P.Max.y - 24.0f;
  const float H = bottom - top;
  // Below 360 points of height two panels would be too low, so the news take the whole column and
  // has_reviews is left unset.
  if (H < 360.0f) {
    col.news = ImRect(x0, top, x1, bottom);
    return col;
  }
  // The news get 55 percent of the height after the 12-point gap, rounded down to whole points. A
  // height of 612 gives 330 for news and 270 for reviews.
  const float n = std::floor((H - 12.0f) * 0.55f);
  col.news = ImRect(x0, top, x1, top + n);
  col.has_reviews = true;
  col.reviews = ImRect(x0, top + n + 12.0f, x1, bottom);
  return col;
}

float lightbox_progress(const LightboxState& box, double now) {
  // Closing counts down from 1: 0.08 s after closed_at the value is 0.75. On opening, 0.16 s gives
  // 0.5. The max keeps a closing time slightly ahead of `now` from pushing the value above 1.
  const double u = box.closing ? 1.0 - std::max(now - box.closed_at, 0.0) / kLightboxSeconds
                               : (now - box.opened_at) / kLightboxSeconds;
  return static_cast<float>(std::clamp(u, 0.0, 1.0));
}

void draw_spinner_dots(ImDrawList* dl, ImVec2 centre, Color32 colour) {
  paint_spinner_dots(dl, centre, colour, ImGui::GetTime());
}

void paint_pin(ImDrawList* dl, ImVec2 o, float size, Color32 colour) {
  // A round head, a short collar and a needle leaning to the lower left.
  const float s = size;
  const ImU32 col = to_imgui(colour);
  // All parts are fractions of the size from the top-left corner. At size 14 the head has its
  // centre at about (8.7, 4.2) and a radius of about 3.6.
  const ImVec2 head(o.x + 0.62f * s, o.y + 0.30f * s);
  dl->AddCircleFilled(head, 0.26f * s, col, 20);
  // The needle's thickness follows the size but stays at 1 point or more, so it does not vanish at
  // small sizes.
  dl->AddLine(ImVec2(head.x - 0.10f * s, head.y + 0.10f * s), ImVec2(o.x + 0.12f * s, o.y + 0.90f * s), col,
              std::max(1.0f, 0.09f * s));
  // The small highlight takes its alpha from the pin's colour, so it fades together with the rest.
  dl->AddCircleFilled(ImVec2(head.x - 0.05f * s, head.y - 0.06f * s), 0.08f * s,
                      to_imgui(Color32::unmultiplied(255, 255, 255, byte_of(110 * colour.a / 255.0f))), 10);
}

void project_detail_screen(App& app, const ImRect& A, const ProjectPageHooks& hooks) {
  if (!app.open_project) return;
  const InstanceInfo* found = nullptr;
  for (const auto& inst : app.instances)
    if (inst.id == *app.open_project) {
      found = &inst;
      break;
    }
  // The open project may have gone from the list since the last frame; the page then closes
  // itself.
  if (!found) {
    app.open_project.reset();
    return;
  }
  // A copy is drawn from, so the page does not depend on an element of app.instances staying in
  // place while the hooks and panels run.
  const InstanceInfo project = *found;

  const float t = std::clamp(app.project_detail_anim, 0.0f, 1.0f);
  // The page grows from 94 to 100 percent around the centre of its area as it opens: 1000 by 800
  // starts at 940 by 752.
  const float s = 0.94f + 0.06f * t;
  const ImVec2 c = A.GetCenter();
  const ImVec2 half(A.GetWidth() * s / 2, A.GetHeight() * s / 2);
  const ImRect P(c.x - half.x, c.y - half.y, c.x + half.x, c.y + half.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();

  const bool wide = P.GetWidth() > 760.0f;
  const float L = P.Min.x + 24;
  // On a wide page the left part ends 400 points before the edge. The right column starts at 384,
  // which leaves 16 points between them.
  const float R = wide ? P.Max.x - 400 : P.Max.x - 24;

  // The banner takes 280 points of height from 48 down, and the body below starts at 346, after a
  // gap of 18. The hook is optional, but its room is kept in either case.
  if (hooks.play_banner) hooks.play_banner(ImRect(L, P.Min.y + 48, R, P.Min.y + 328), project, t);

  if (wide) {
    const RightColumn col = right_column_split(P, t);
    news_panel(app, project, col.news, t, hooks);
    if (col.has_reviews) reviews_block(app, project, col.reviews, t);
  }

  const ImRect body(L, P.Min.y + 346, R, P.Max.y - 24);
  ImGui::SetCursorScreenPos(body.Min);
  // The floor of 64 points keeps the child size positive on a very small page, where the
  // subtraction could reach zero or below.
  ImGui::BeginChild(outside_id("pd_body_scroll", project.id), ImVec2(std::max(body.GetWidth(), 64.0f), std::max(body.GetHeight(), 64.0f)),
                    false, ImGuiWindowFlags_NoBackground);
  draw_project_overview(app, body, project, t, hooks);
  ImGui::EndChild();

  // Back button, drawn last in the page so that it stays above the banner.
  {
    const ImRect B(P.Min.x + 8, P.Min.y + 8, P.Min.x + 94, P.Min.y + 40);
    ImGui::SetCursorScreenPos(B.Min);
    const Hit hit = sense("##pd_back", B);
    const float h = hover_fraction(animation_id("pd_back", project.id), hit.hovered);
    // The button's alpha starts from the page's fade, up to 200, and moves towards 192 under the
    // pointer.
    const float a0 = std::clamp(200.0f * t, 0.0f, 255.0f);
    add_rounded_rect(dl, {.rect = B, .radii = CornerRadii::same(8),
                          .fill = Color32::premultiplied(byte_of(18 + 3 * h), byte_of(18 + 4 * h), byte_of(18 + 6 * h),
                                                         byte_of(static_cast<int>(a0) + (192 - static_cast<int>(a0)) * h)),
                          .stroke_width = 1, .stroke = kPanelStroke});
    const ImVec2 bc = B.GetCenter();
    const ImU32 text = to_imgui(faded(TEXT, t));
    dl->AddTriangleFilled(ImVec2(bc.x - 21, bc.y - 4.5f), ImVec2(bc.x - 21, bc.y + 4.5f), ImVec2(bc.x - 27, bc.y), text);
    paint_text(dl, font(Family::Proportional, 13), ImVec2(bc.x + 8, bc.y), kCenter, text, "Назад");
    // The reset shows from the next frame on; the rest of this one still draws from the local copy
    // of the project.
    if (hit.clicked) app.open_project.reset();
  }

  // The lightbox gets the unscaled area, so its size does not follow the opening animation of the
  // page. It is drawn only while a project is open, because the function returns early otherwise.
  if (app.lightbox) draw_lightbox(app, A, hooks);
}

}  // namespace ozo::ui
