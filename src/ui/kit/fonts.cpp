#include "ui/kit/fonts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

#include <imgui_internal.h>

#include "core/thread.h"
#include "ui/kit/context.h"
#include "ui/kit/embedded.h"

namespace ozo::ui {

namespace {

// Code points of each subset (pairs of first and last, zero-terminated).
const ImWchar kInterLatinRanges[] = {
    0x0020, 0x007E, 0x00A0, 0x00AC, 0x00AE, 0x00FF, 0x0131, 0x0131, 0x0152, 0x0153,
    0x02BB, 0x02DC, 0x0300, 0x0323, 0x2002, 0x203A, 0x2044, 0x2044, 0x20AC, 0x20AC,
    0x2122, 0x2122, 0x2191, 0x2191, 0x2193, 0x2193, 0x2212, 0x2212, 0};
const ImWchar kInterCyrillicRanges[] = {
    0x0020, 0x0020, 0x00A0, 0x00A0, 0x0301, 0x0301, 0x0400, 0x045F,
    0x0490, 0x0491, 0x04B0, 0x04B1, 0x2116, 0x2116, 0};
const ImWchar kMonoLatinRanges[] = {
    0x0020, 0x007E, 0x00A0, 0x00FF, 0x0102, 0x0102, 0x0131, 0x0131, 0x0152, 0x0153,
    0x02BB, 0x02DC, 0x0300, 0x0323, 0x2013, 0x203A, 0x2044, 0x2044, 0x20AC, 0x20AC,
    0x2122, 0x2122, 0x2191, 0x2191, 0x2193, 0x2193, 0x2212, 0x2212, 0x2215, 0x2215, 0};
const ImWchar kMonoCyrillicRanges[] = {
    0x0401, 0x040C, 0x040E, 0x044F, 0x0451, 0x045C, 0x045E, 0x045F,
    0x0490, 0x0491, 0x2116, 0x2116, 0};
// What the fallback faces add beyond the subsets: Latin Extended-A, the
// Cyrillic letters a subset lacks, punctuation, the ruble sign, and the
// symbols the screens draw (arrows, checks, crosses, stars, hearts, gears,
// shapes). Picked glyphs rather than whole blocks keep the atlas small, as
// every face bakes them. ImGui 1.86 keeps 16-bit characters: nothing above
// U+FFFF can come from a font.
const ImWchar kFallbackRanges[] = {
    0x0020, 0x007E, 0x00A0, 0x017F, 0x0400, 0x045F, 0x2010, 0x2027, 0x2030, 0x203A,
    0x20AC, 0x20AC, 0x20BD, 0x20BD, 0x2116, 0x2116, 0x2190, 0x2199, 0x21BB, 0x21BB,
    0x21C4, 0x21C4, 0x2212, 0x2212, 0x25A0, 0x25A1, 0x25B2, 0x25BC, 0x25C0, 0x25C0,
    0x25C6, 0x25C9, 0x25CB, 0x25CB, 0x25CF, 0x25CF, 0x2605, 0x2606, 0x2661, 0x2661,
    0x2665, 0x2665, 0x2699, 0x2699, 0x2713, 0x2718, 0x273F, 0x273F, 0x27F2, 0x27F3,
    0xFFFD, 0xFFFD, 0};
// Faces above this many points (a big initial letter, a large figure) bake
// only letters, digits and common punctuation. Points, not pixels: a heading
// at 200 % keeps every glyph.
constexpr float kLargeFaceSize = 40.0f;
const ImWchar kLargeFaceRanges[] = {0x0020, 0x007E, 0x00A0, 0x00FF, 0x0400, 0x045F, 0x2026, 0x2026, 0};

// Code points in both range lists, as a zero-terminated range list.
std::vector<ImWchar> intersect_ranges(const ImWchar* a, const ImWchar* b) {
  std::vector<ImWchar> out;
  for (const ImWchar* x = a; x[0]; x += 2) {
    for (const ImWchar* y = b; y[0]; y += 2) {
      const ImWchar lo = std::max(x[0], y[0]), hi = std::min(x[1], y[1]);
      if (lo <= hi) out.insert(out.end(), {lo, hi});
    }
  }
  out.push_back(0);
  return out;
}

int size_key(float size) { return static_cast<int>(std::lround(std::max(size, 1.0f) * 4.0f)); }

// The key of the face that draws `size` points sharply at the context's density.
int face_key(float size) { return size_key(size * ui_state().font_density); }

// ImGui's own widgets draw the default face at its baked size times its
// scale: the face of the current density, scaled back to its points.
void scale_default_face() {
  UiState& st = ui_state();
  ImGuiIO& io = ImGui::GetIO();
  if (st.default_points <= 0.0f) return;
  if (auto it = st.faces.find({st.default_family, face_key(st.default_points)}); it != st.faces.end())
    io.FontDefault = it->second;
  if (io.FontDefault && io.FontDefault->FontSize > 0.0f) io.FontDefault->Scale = st.default_points / io.FontDefault->FontSize;
}

bool is_large_face(int key, float density) { return key / 4.0f / density > kLargeFaceSize; }

ImFont* bake_into_atlas(ImFontAtlas* atlas, const FontDefinitions& defs,
                        std::deque<std::vector<ImWchar>>& owned_ranges, Family family, float size, bool large) {
  auto list = defs.families.find(family_name(family));
  if (list == defs.families.end()) return nullptr;
  ImFont* face = nullptr;
  for (const std::string& key : list->second) {
    auto src = defs.fonts.find(key);
    if (src == defs.fonts.end() || src->second.bytes.empty()) continue;
    ImFontConfig cfg;
    // ImGui copies the font's bytes for the atlas; an atlas baked on a worker
    // drops the copies once it is built (FontBake::run).
    cfg.FontDataOwnedByAtlas = false;
    cfg.MergeMode = face != nullptr;
    // Two horizontal samples keep small text placed to the sub-pixel at
    // less atlas than ImGui's default three; large text needs none.
    cfg.OversampleH = size < 20.0f ? 2 : 1;
    cfg.OversampleV = 1;
    const ImWchar* ranges = src->second.ranges;
    if (large) {
      owned_ranges.push_back(intersect_ranges(ranges, kLargeFaceRanges));
      ranges = owned_ranges.back().data();
      if (ranges[0] == 0) continue;
    }
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s %s %.2f", std::string(family_name(family)).c_str(), key.c_str(), size);
    ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(src->second.bytes.data()),
                                            static_cast<int>(src->second.bytes.size()), size, &cfg, ranges);
    if (!face) face = f;
  }
  return face;
}

// Nearest baked face of the family: the smallest not below `size`, else the
// largest; any face of another family when the family has none. A face
// baked with the large subset stands in only for another large one: it
// lacks the symbols smaller text draws.
ImFont* nearest_face(const UiState& st, Family family, int key) {
  const bool large = is_large_face(key, st.font_density);
  ImFont* below = nullptr;
  for (const auto& [k, face] : st.faces) {
    if (k.first != family) continue;
    if (!large && st.large_faces.contains(k)) continue;
    if (k.second >= key) return face;
    below = face;
  }
  if (below) return below;
  for (const auto& [k, face] : st.faces)
    if (large || !st.large_faces.contains(k)) return face;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas->Fonts.empty() ? nullptr : atlas->Fonts[0];
}

}  // namespace

// A whole atlas baked on a worker: every face the context has plus the new
// ones. ImGui 1.86 allocates through its global allocator, which only counts
// allocations into the current context's metrics; nothing else is shared.
struct FontBake {
  FontDefinitions defs;
  std::vector<UiState::FaceKey> keys;
  float density = 1.0f;
  ImFontAtlas* atlas = nullptr;
  std::map<UiState::FaceKey, ImFont*> faces;
  std::set<UiState::FaceKey> large_faces;
  std::deque<std::vector<ImWchar>> owned_ranges;
  std::atomic<bool> done{false};
  NamedThread worker;

  ~FontBake() {
    worker.join();
    if (atlas) IM_DELETE(atlas);
  }

  void run() {
    atlas = IM_NEW(ImFontAtlas)();
    for (const auto& key : keys) {
      const bool large = is_large_face(key.second, density);
      if (ImFont* face = bake_into_atlas(atlas, defs, owned_ranges, key.first, key.second / 4.0f, large)) {
        faces[key] = face;
        if (large) large_faces.insert(key);
      }
    }
    // Alpha pixels only: the window uploads them as they are.
    atlas->Build();
    // The copies of the font files (one per face and source, tens of
    // megabytes): the faces need none of it to draw, and a new face comes
    // with a new atlas baked from the definitions.
    atlas->ClearInputData();
    done.store(true, std::memory_order_release);
  }
};

std::string_view family_name(Family f) {
  switch (f) {
    case Family::Proportional: return "Proportional";
    case Family::Monospace: return "Monospace";
    case Family::InterMedium: return "InterMedium";
    case Family::InterSemiBold: return "InterSemiBold";
    case Family::InterBold: return "InterBold";
  }
  return "Proportional";
}

FontDefinitions default_font_definitions() {
  FontDefinitions defs;
  defs.fonts[std::string(kFallbackSans)] = {embedded::ozo_font_dejavu_sans_bytes(), kFallbackRanges};
  defs.fonts[std::string(kFallbackMono)] = {embedded::ozo_font_dejavu_sans_mono_bytes(), kFallbackRanges};
  defs.families["Proportional"] = {std::string(kFallbackSans)};
  defs.families["Monospace"] = {std::string(kFallbackMono), std::string(kFallbackSans)};
  return defs;
}

std::vector<std::string> add_font_family(std::span<const std::string> base, std::string_view latin_key,
                                         std::string_view cyrillic_key) {
  std::vector<std::string> out{std::string(latin_key)};
  if (cyrillic_key != latin_key) out.emplace_back(cyrillic_key);
  for (const std::string& key : base) {
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
  }
  return out;
}

FontDefinitions launcher_font_definitions() {
  FontDefinitions defs = default_font_definitions();
  const auto inter_regular = embedded::ozo_font_inter_regular_bytes();
  const auto inter_semibold = embedded::ozo_font_inter_semibold_bytes();
  const auto mono = embedded::ozo_font_jetbrains_mono_bytes();
  // A key already present is replaced.
  defs.fonts[std::string(kInter400)] = {inter_regular, kInterLatinRanges};
  defs.fonts[std::string(kInter500)] = {embedded::ozo_font_inter_medium_bytes(), kInterLatinRanges};
  defs.fonts[std::string(kInter600)] = {inter_semibold, kInterLatinRanges};
  defs.fonts[std::string(kInter700)] = {embedded::ozo_font_inter_bold_bytes(), kInterLatinRanges};
  defs.fonts[std::string(kInterCyr400)] = {inter_regular, kInterCyrillicRanges};
  defs.fonts[std::string(kInterCyr600)] = {inter_semibold, kInterCyrillicRanges};
  defs.fonts[std::string(kMono400)] = {mono, kMonoLatinRanges};
  defs.fonts[std::string(kMonoCyr400)] = {mono, kMonoCyrillicRanges};

  auto prepend = [&](const char* family, std::string_view latin, std::string_view cyrillic) {
    std::vector<std::string> list{std::string(latin), std::string(cyrillic)};
    auto& old = defs.families[family];
    list.insert(list.end(), old.begin(), old.end());
    old = std::move(list);
  };
  prepend("Proportional", kInter400, kInterCyr400);
  prepend("Monospace", kMono400, kMonoCyr400);

  const std::vector<std::string> proportional = defs.families["Proportional"];
  defs.families["InterMedium"] = add_font_family(proportional, kInter500, kInterCyr400);
  defs.families["InterSemiBold"] = add_font_family(proportional, kInter600, kInterCyr600);
  defs.families["InterBold"] = add_font_family(proportional, kInter700, kInterCyr600);
  return defs;
}

Font font(Family family, float size) {
  UiState& st = ui_state();
  const int key = face_key(size);
  auto it = st.faces.find({family, key});
  if (it != st.faces.end()) return Font{it->second, size};
  st.wanted_faces.insert({family, key});
  return Font{nearest_face(st, family, key), size};
}

Font text_role(TextRole role) {
  switch (role) {
    case TextRole::Small: return font(Family::Proportional, 12);
    case TextRole::Body: return font(Family::Proportional, 15);
    case TextRole::Monospace: return font(Family::Monospace, 14);
    case TextRole::Button: return font(Family::InterSemiBold, 16);
    case TextRole::Heading: return font(Family::InterSemiBold, 26);
  }
  return font(Family::Proportional, 15);
}

void set_font_definitions(FontDefinitions defs, std::span<const std::pair<Family, float>> preload,
                          bool bake_on_worker) {
  UiState& st = ui_state();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  IM_ASSERT(!atlas->Locked && "fonts change only between frames");
  ImGui::GetIO().FontDefault = nullptr;
  st.font_bake.reset();
  atlas->Clear();
  st.faces.clear();
  st.large_faces.clear();
  st.owned_ranges.clear();
  st.wanted_faces.clear();
  st.font_defs = std::move(defs);
  for (const auto& [family, size] : preload) st.wanted_faces.insert({family, face_key(size)});
  if (bake_on_worker)
    bake_fonts_in_background();
  else
    refresh_fonts();
  st.default_points = 0.0f;
  if (!preload.empty()) {
    if (!bake_on_worker) ImGui::GetIO().FontDefault = font(preload.front().first, preload.front().second).face;
    st.default_family = preload.front().first;
    st.default_points = preload.front().second;
  }
  scale_default_face();
}

void set_font_density(float density) {
  UiState& st = ui_state();
  if (!(density > 0.0f) || density == st.font_density) return;
  const float ratio = density / st.font_density;
  st.font_density = density;
  // The faces in use, again at the new density; the old ones stay until
  // the new atlas is swapped in.
  for (const auto& [key, face] : st.faces)
    st.wanted_faces.insert({key.first, static_cast<int>(std::lround(key.second * ratio))});
  scale_default_face();
}

bool refresh_fonts() {
  UiState& st = ui_state();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (st.wanted_faces.empty() || atlas->Locked) return false;
  // An atlas baked on a worker kept no font files to build again from: its
  // new faces come with the next bake.
  if (atlas->ConfigData.empty() && !atlas->Fonts.empty()) return false;
  for (const auto& key : st.wanted_faces) {
    if (st.faces.contains(key)) continue;
    const bool large = is_large_face(key.second, st.font_density);
    if (ImFont* face = bake_into_atlas(atlas, st.font_defs, st.owned_ranges, key.first, key.second / 4.0f, large)) {
      st.faces[key] = face;
      if (large) st.large_faces.insert(key);
    }
  }
  st.wanted_faces.clear();
  // Rebuilding keeps every ImFont object (pointers stay valid) and bakes all
  // faces again into a new texture.
  atlas->Build();
  return true;
}

void bake_fonts_in_background(std::span<const std::pair<Family, float>> more) {
  UiState& st = ui_state();
  for (const auto& [family, size] : more) {
    const UiState::FaceKey key{family, face_key(size)};
    if (!st.faces.contains(key)) st.wanted_faces.insert(key);
  }
  if (st.font_bake || st.wanted_faces.empty()) return;
  auto bake = std::make_shared<FontBake>();
  bake->defs = st.font_defs;
  bake->density = st.font_density;
  for (const auto& [key, face] : st.faces) bake->keys.push_back(key);
  bake->keys.insert(bake->keys.end(), st.wanted_faces.begin(), st.wanted_faces.end());
  st.wanted_faces.clear();
  bake->worker = NamedThread::start("ozo-font-bake", [raw = bake.get()] { raw->run(); });
  // No thread to be had: bake here rather than never.
  if (!bake->worker.joinable()) bake->run();
  st.font_bake = std::move(bake);
}

bool baked_fonts_ready() {
  UiState& st = ui_state();
  return st.font_bake && st.font_bake->done.load(std::memory_order_acquire);
}

bool font_bake_pending() {
  UiState& st = ui_state();
  return st.font_bake || !st.wanted_faces.empty();
}

void swap_in_baked_fonts() {
  UiState& st = ui_state();
  ImGuiIO& io = ImGui::GetIO();
  if (!st.font_bake || io.Fonts->Locked) return;
  std::shared_ptr<FontBake> bake = std::move(st.font_bake);
  bake->worker.join();
  std::optional<UiState::FaceKey> default_key;
  for (const auto& [key, face] : st.faces)
    if (face == io.FontDefault) default_key = key;
  ImFontAtlas* old = std::exchange(io.Fonts, std::exchange(bake->atlas, nullptr));
  st.faces = std::move(bake->faces);
  st.large_faces = std::move(bake->large_faces);
  st.owned_ranges = std::move(bake->owned_ranges);
  io.FontDefault = default_key && st.faces.contains(*default_key) ? st.faces.at(*default_key) : nullptr;
  // Faces drawn while the bake ran were asked for again: they are here now.
  std::erase_if(st.wanted_faces, [&](const UiState::FaceKey& key) { return st.faces.contains(key); });
  IM_DELETE(old);
  scale_default_face();
}

ImVec2 text_size(Font f, std::string_view text) {
  if (!f.face) return ImVec2(0, 0);
  return f.face->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

ImVec2 paint_text(ImDrawList* dl, Font f, ImVec2 pos, Anchor anchor, ImU32 colour, std::string_view text) {
  const ImVec2 size = text_size(f, text);
  auto place = [](float p, float extent, Align a) {
    switch (a) {
      case Align::Min: return p;
      case Align::Center: return p - extent * 0.5f;
      case Align::Max: return p - extent;
    }
    return p;
  };
  const ImVec2 top_left(place(pos.x, size.x, anchor.h), place(pos.y, size.y, anchor.v));
  if (f.face && (colour & IM_COL32_A_MASK) != 0) {
    dl->AddText(f.face, f.size, top_left, colour, text.data(), text.data() + text.size());
  }
  return top_left;
}

ScopedFont::ScopedFont(Font f) {
  ImFont* face = f.face ? f.face : ImGui::GetFont();
  // The scale only matters while PushFont computes the current size.
  const float saved = face->Scale;
  face->Scale = face->FontSize > 0 ? f.size / face->FontSize : 1.0f;
  ImGui::PushFont(face);
  face->Scale = saved;
}

ScopedFont::~ScopedFont() { ImGui::PopFont(); }

}  // namespace ozo::ui
