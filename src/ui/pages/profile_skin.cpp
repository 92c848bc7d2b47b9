// The skin tab of the profile page: the full-body front view, the card with
// the current skin, the model choice and the upload and delete buttons.
#include <algorithm>
#include <cmath>
#include <utility>

#include "account/skin_url.h"
#include "core/time_texts.h"
#include "ui/kit/painters.h"
#include "ui/pages/profile_tabs.h"
#include "ui/pages/profile_widgets.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"

namespace ozo::ui {

SkinFigureGeometry skin_figure_geometry(const ImRect& rect, bool slim) {
  SkinFigureGeometry g;
  g.arm = slim ? 3.0f : 4.0f;
  const float fig_w = 2.0f * g.arm + 8.0f;
  const float by_height = rect.GetHeight() / 32.0f;
  const float by_width = rect.GetWidth() / fig_w;
  g.scale = std::isnan(by_width) ? by_height : std::min(by_height, by_width);
  const ImVec2 c = rect.GetCenter();
  g.origin = ImVec2(c.x - fig_w * g.scale * 0.5f, c.y - 32.0f * g.scale * 0.5f);
  return g;
}

void paint_skin_front(ImDrawList* dl, const ImRect& rect, const Texture& skin, bool slim) {
  const SkinFigureGeometry g = skin_figure_geometry(rect, slim);
  const float a = g.arm, s = g.scale;
  const float tw = static_cast<float>(std::max(1, skin.width)), th = static_cast<float>(std::max(1, skin.height));
  // The older 64×32 layout has no left limbs of its own (the right ones are
  // mirrored) and no outer layer but the hat.
  const bool legacy = skin.height * 2 == skin.width;
  auto part = [&](float fx0, float fy0, float fx1, float fy1, float u0, float v0, float u1, float v1, bool grown,
                  bool mirror) {
    ImVec2 p0(g.origin.x + fx0 * s, g.origin.y + fy0 * s), p1(g.origin.x + fx1 * s, g.origin.y + fy1 * s);
    if (grown) {
      p0 = ImVec2(p0.x - s * 0.5f, p0.y - s * 0.5f);
      p1 = ImVec2(p1.x + s * 0.5f, p1.y + s * 0.5f);
    }
    // A hair inside the part's texels: a quad edge that falls on a pixel
    // centre would otherwise sample the neighbouring part's row or column.
    constexpr float kInset = 0.01f;
    ImVec2 uv0((u0 + kInset) / tw, (v0 + kInset) / th), uv1((u1 - kInset) / tw, (v1 - kInset) / th);
    if (mirror) std::swap(uv0.x, uv1.x);
    dl->AddImage(skin.id, p0, p1, uv0, uv1, IM_COL32_WHITE);
  };
  part(a, 0, a + 8, 8, 8, 8, 16, 16, false, false);                  // head
  part(a, 8, a + 8, 20, 20, 20, 28, 32, false, false);               // body
  part(0, 8, a, 20, 44, 20, 44 + a, 32, false, false);               // right arm
  if (legacy) {
    part(a + 8, 8, 2 * a + 8, 20, 44, 20, 44 + a, 32, false, true);  // left arm, mirrored
    part(a, 20, a + 4, 32, 4, 20, 8, 32, false, false);              // right leg
    part(a + 4, 20, a + 8, 32, 4, 20, 8, 32, false, true);           // left leg, mirrored
    part(a, 0, a + 8, 8, 40, 8, 48, 16, true, false);                // hat
    return;
  }
  part(a + 8, 8, 2 * a + 8, 20, 36, 52, 36 + a, 64, false, false);  // left arm
  part(a, 20, a + 4, 32, 4, 20, 8, 32, false, false);                // right leg
  part(a + 4, 20, a + 8, 32, 20, 52, 24, 64, false, false);          // left leg
  part(a, 0, a + 8, 8, 40, 8, 48, 16, true, false);                  // hat
  part(a, 8, a + 8, 20, 20, 36, 28, 48, true, false);                // jacket
  part(0, 8, a, 20, 44, 36, 44 + a, 48, true, false);                // right sleeve
  part(a + 8, 8, 2 * a + 8, 20, 52, 52, 52 + a, 64, true, false);    // left sleeve
  part(a, 20, a + 4, 32, 4, 36, 8, 48, true, false);                 // right trouser layer
  part(a + 4, 20, a + 8, 32, 4, 52, 8, 64, true, false);             // left trouser layer
}

namespace {

// One pill of the tab's model choice; true when clicked.
bool skin_model_segment(std::string_view label, bool selected) {
  const float width = std::max(140.0f, 6.6f * static_cast<float>(count_code_points(label)) + 24.0f);
  Response r = allocate_clickable(label, ImVec2(width, 30.0f));
  if (r.rect.GetWidth() > 0) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    add_rounded_rect(dl, RoundedRect{.rect = r.rect, .radii = CornerRadii::same(15.0f),
                                     .fill = selected    ? Color32::premultiplied(29, 41, 20, 58)
                                             : r.hovered ? CHIP_FILL_HOVER
                                                         : CHIP_FILL,
                                     .stroke_width = 1.0f, .stroke = selected ? ACCENT : GLASS_OUTLINE});
    paint_text(dl, font(Family::Proportional, 11), r.rect.GetCenter(), kCenter,
               to_imgui(selected ? TEXT_BRIGHT : TEXT_MUTED), label);
  }
  return r.clicked;
}

void skin_model_row(std::string& model) {
  const std::string m = model;
  const bool classic_clicked = skin_model_segment("Классический (4px руки)", m == "classic");
  if (classic_clicked) model = "classic";
  ImGui::SameLine(0.0f, 8.0f);
  if (skin_model_segment("Тонкие (3px руки)", m == "slim" && !classic_clicked)) model = "slim";
}

// The upload and delete buttons: the skin jobs the settings page starts too,
// so an upload begun on either page shows as running on both.
void skin_tab_actions(App& app) {
  const bool uploading = app.skin_upload_running();
  if (profile_primary_button(uploading ? "Загрузка…" : "Загрузить новый PNG", 220.0f, 36.0f).clicked && !uploading)
    app.start_skin_upload();
  if (app.settings.current_skin && !uploading && !app.skin_delete_running()) {
    ImGui::SameLine(0.0f, 8.0f);
    if (profile_ghost_button("Удалить", 120.0f, 36.0f).clicked) app.start_skin_delete();
  }
}

void skin_section_body(App& app, float width) {
  (void)width;
  text_line("ТЕКУЩИЙ СКИН", 10.0f, TEXT_MUTED);
  vspace(12.0f);
  const std::optional<SkinInfo>& skin = app.settings.current_skin;
  if (!skin) {
    text_line("Скин не загружен — игроки видят дефолтного Steve/Alex", 12.0f, TEXT_MUTED);
  } else {
    text_line(std::to_string(skin->width) + "×" + std::to_string(skin->height) + "  ·  модель: " + skin->model, 13.0f,
              TEXT);
    vspace(4.0f);
    text_line("Загружен " + relative_time(skin->uploaded_at, unix_now(app)), 11.0f, TEXT_MUTED);
  }
  vspace(14.0f);
  skin_model_row(app.settings.skin_model);
  vspace(14.0f);
  skin_tab_actions(app);
  vspace(6.0f);
  italic_line("Требования: PNG 64×64 или 64×32, не больше 64 KB", 11.0f, TEXT_MUTED);
}

void skin_full_preview(App& app, const ProfileView& view) {
  hspace(28.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(128.0f, 256.0f));
  ImGui::SameLine(0.0f, 0.0f);
  const ImRect box(p, ImVec2(p.x + 128.0f, p.y + 256.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  add_rounded_rect(dl, RoundedRect{.rect = box, .radii = CornerRadii::same(12.0f), .fill = CHIP_FILL,
                                   .stroke_width = 1.0f, .stroke = GLASS_OUTLINE});
  ImRect figure = box;
  figure.Expand(-8.0f);
  const bool slim = app.settings.current_skin && app.settings.current_skin->model == "slim";
  // A picture that failed shows the default figure rather than a spinner
  // that never ends.
  RemoteImage pic{.status = RemoteImageStatus::Failed};
  if (auto url = skin_picture_url(app.session, app.backend_base, app.skin_revision); url && view.remote_texture)
    pic = view.remote_texture(*url, "profile_skin_full::" + *url, "profile_skin_full");
  if (pic.texture) {
    paint_skin_front(dl, figure, *pic.texture, slim);
  } else if (pic.status != RemoteImageStatus::Failed || (!app.settings.skin_loaded && app.skin_rx)) {
    loading_dots(box.GetCenter(), 16.0f);  // the skin fetch is still running
  } else if (view.assets && view.assets->default_steve) {
    paint_skin_front(dl, figure, *view.assets->default_steve, false);
  } else {
    paint_text(dl, font(Family::Proportional, 14), box.GetCenter(), kCenter, to_imgui(TEXT_MUTED), "Steve");
  }
  hspace(28.0f);
  ImGui::BeginGroup();
  const float column = ImGui::GetContentRegionAvail().x - 28.0f;
  profile_card("skin_card", column, [&](float w) { skin_section_body(app, w); });
  ImGui::EndGroup();
}

}  // namespace

void skin_tab(App& app, const ProfileView& view) {
  // A skin fetch that failed after sign-in is asked once more here.
  app.retry_skin_fetch();
  vspace(20.0f);
  skin_full_preview(app, view);
  vspace(32.0f);
}

}  // namespace ozo::ui
