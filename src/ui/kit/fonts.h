// Fonts of the launcher: the embedded faces, their subsets, the named
// families and the faces baked into the ImGui atlas.
//
// ImGui 1.86 has no font families: a face is one size with merged glyph
// sources, the first source that has a glyph wins. A family here is the
// ordered list of font keys; `font(family, size)` gives the face that merges
// the family's keys at that size. The window bakes the faces its screens use
// on a worker and swaps the new atlas in between frames; a size that is not
// in the atlas yet is drawn scaled from the nearest baked face until then.
// Baking never runs on the UI thread while the window is in use: it takes
// a whole atlas of stb_truetype rasterising.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace ozo::ui {

// Keys of the registered fonts.
inline constexpr std::string_view kInter400 = "Inter-400";
inline constexpr std::string_view kInter500 = "Inter-500";
inline constexpr std::string_view kInter600 = "Inter-600";
inline constexpr std::string_view kInter700 = "Inter-700";
inline constexpr std::string_view kInterCyr400 = "Inter-cyr-400";
inline constexpr std::string_view kInterCyr600 = "Inter-cyr-600";
inline constexpr std::string_view kMono400 = "JetBrainsMono-400";
inline constexpr std::string_view kMonoCyr400 = "JetBrainsMono-cyr-400";
// The fallback faces that end every family ("the toolkit's defaults").
inline constexpr std::string_view kFallbackSans = "DejaVuSans";
inline constexpr std::string_view kFallbackMono = "DejaVuSansMono";

enum class Family { Proportional, Monospace, InterMedium, InterSemiBold, InterBold };
std::string_view family_name(Family f);

// One registered font: bytes of a TTF/OTF file (face 0) and the code points
// it contributes (ImGui's zero-terminated range pairs, static storage).
struct FontSource {
  std::span<const unsigned char> bytes;
  const ImWchar* ranges = nullptr;
};

struct FontDefinitions {
  std::map<std::string, FontSource, std::less<>> fonts;
  std::map<std::string, std::vector<std::string>, std::less<>> families;  // by family_name
};

// The fallback faces and the Proportional and Monospace lists made of them.
FontDefinitions default_font_definitions();
// The launcher's fonts and families over the defaults.
FontDefinitions launcher_font_definitions();

// latin_key, cyrillic_key, then every key of base not yet in the list.
std::vector<std::string> add_font_family(std::span<const std::string> base, std::string_view latin_key,
                                         std::string_view cyrillic_key);

// A face and the size (points) to draw it at.
struct Font {
  ImFont* face = nullptr;
  float size = 0.0f;
};

// The face of `family` at `size` in the current ImGui context.
Font font(Family family, float size);

enum class TextRole { Small, Body, Monospace, Button, Heading };
Font text_role(TextRole role);

// Installs `defs` into the current context's atlas and bakes `preload`
// (family, size) faces at once, or on a worker (then swap_in_baked_fonts
// makes them the context's). The first preloaded face becomes ImGui's
// default font. The font bytes must outlive the context.
void set_font_definitions(FontDefinitions defs, std::span<const std::pair<Family, float>> preload,
                          bool bake_on_worker = false);

// Device pixels per point of the window's display. Faces are baked at
// size × density and drawn at size, so text is as sharp as the pixels allow;
// the faces in use are baked again for a new density.
void set_font_density(float density);

// Bakes the faces asked for since the last call, on the calling thread (the
// headless screens of tests). Only between frames (the atlas is locked inside
// a frame). True when the atlas was rebuilt: the renderer must upload its
// texture again.
bool refresh_fonts();

// Starts baking, on a worker, a new atlas of the faces in use, those asked
// for since and `more`; one bake at a time (later wishes wait for the next).
void bake_fonts_in_background(std::span<const std::pair<Family, float>> more = {});
// The worker's atlas is ready to be swapped in.
bool baked_fonts_ready();
// A bake runs or faces wait for one.
bool font_bake_pending();
// Between frames: makes the baked atlas the context's (waiting for the worker
// when it is not done). The renderer must upload its texture again.
void swap_in_baked_fonts();

// The whole text, "##" and all: texts from outside are drawn as they are.
ImVec2 text_size(Font f, std::string_view text);

// Where a text sits relative to its anchor point.
enum class Align { Min, Center, Max };
struct Anchor {
  Align h = Align::Min;
  Align v = Align::Min;
};
inline constexpr Anchor kLeftTop{Align::Min, Align::Min};
inline constexpr Anchor kLeftCenter{Align::Min, Align::Center};
inline constexpr Anchor kCenter{Align::Center, Align::Center};

// Paints one text anchored at `pos`; returns its rectangle's top-left corner.
ImVec2 paint_text(ImDrawList* dl, Font f, ImVec2 pos, Anchor anchor, ImU32 colour, std::string_view text);

// Makes `f` the current font of ImGui's own widgets until destroyed.
class ScopedFont {
 public:
  explicit ScopedFont(Font f);
  ~ScopedFont();
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;
};

}  // namespace ozo::ui
