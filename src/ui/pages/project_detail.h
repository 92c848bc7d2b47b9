// The project page: back button, the Play banner's place, the overview with
// the media gallery, the right column with news and reviews on wide
// windows, and the media lightbox over everything.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/colour.h"
#include "ui/pages/remote_texture.h"
#include "ui/kit/texture.h"

namespace ozo::ui {

// What the page takes from neighbouring screens. Each may be empty.
struct ProjectPageHooks {
  // The Play banner of the project over its rectangle, with the page's t.
  std::function<void(const ImRect& rect, const InstanceInfo& project, float t)> play_banner;
  // A remote picture by texture key and address: its texture once ready,
  // else whether it still loads or failed.
  std::function<RemoteImage(std::string_view key, std::string_view url)> picture;
  // Hands an http(s) address to the desktop; the default is open_url.
  std::function<void(std::string_view url)> open_link;
};

// One frame of the page into `area` (the centre column) while
// `app.open_project` names a listed instance.
void project_detail_screen(App& app, const ImRect& area, const ProjectPageHooks& hooks);

// The right column of a page rectangle: none on narrow pages; the news panel
// alone when the column is lower than 360; else news above reviews.
struct RightColumn {
  bool shown = false;
  ImRect news;
  bool has_reviews = false;
  ImRect reviews;
};
RightColumn right_column_split(const ImRect& page, float t);

// The lightbox's eased opening u, 0..1, at GUI time `now`.
float lightbox_progress(const LightboxState& box, double now);

// A colour with its four bytes multiplied by t (clamped, truncated).
Color32 faded(Color32 c, float t);

// "★★★☆☆" for a rating clamped to 0..5.
std::string star_text(std::int64_t stars);

// Paints the dot spinner: eight dots turning at 4.5 rad/s, the alpha byte
// of `colour` ignored.
void draw_spinner_dots(ImDrawList* dl, ImVec2 centre, Color32 colour);

// A pin drawn as shapes, for the pinned-news mark no font here can show.
void paint_pin(ImDrawList* dl, ImVec2 top_left, float size, Color32 colour);

}  // namespace ozo::ui
