// What the home grid's and the catalog's server cards share: their texts,
// the banner picture, the status words and the one painter of a card's
// frame, banner, marker, status pill and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "backend/instances.h"
#include "catalog/server_ping.h"
#include "ui/kit/colour.h"
#include "ui/pages/page_context.h"

namespace ozo::ui {

// `name`, or `id` when the name is empty.
const std::string& card_title(const InstanceInfo& i);
// The first character of the upper-case form of the title's first
// character, or "?" for an empty title.
std::string card_initial(const InstanceInfo& i);
// "MC {version} · {loader}", with "?" and "vanilla" for what is missing.
std::string card_version_line(const InstanceInfo& i);

// The status word of a card and its colour.
struct CardStatus {
  enum class Kind { Pending, Online, Offline } kind = Kind::Pending;
  std::string text;  // "ПРОВЕРКА…", "ОНЛАЙН  o / m", "ОФФЛАЙН"
};
CardStatus card_status(const std::unordered_map<std::string, ServerPing>& pings, const std::string& id);

// A card's banner picture and the colours sampled along its border.
struct CardBanner {
  ImTextureID texture = nullptr;
  ImVec2 size_px;
  std::vector<Color32> edge_colours;
};
// The banner of an instance's card, when its picture is on hand (the first
// ask starts its download); none while it loads, when it failed, or when the
// instance has no banner.
std::optional<CardBanner> card_banner(const PageContext& ctx, const InstanceInfo& i);

// The texture range that covers `area` without distortion, cut centrally.
ImRect cover_uv(ImVec2 area, ImVec2 texture_px);

// The banner area of a card (top corners rounded 14): the picture, or the
// dark placeholder with a disc of `disc_radius` and the initial at
// `initial_size` points.
void paint_card_banner(ImDrawList* dl, const ImRect& area, const std::optional<CardBanner>& banner,
                       const InstanceInfo& i, float disc_radius, float initial_size);

// The numbers in which the home grid's and the catalog's cards differ.
struct ServerCardLook {
  float lift;           // points the card rises at full hover
  float banner_height;  // from the card's top
  float glow_width;
  float glow_strength;  // of the banner's glow ring at rest; full at full hover
  float shadow_drop;
  float shadow_alpha;   // at full hover
  float disc_radius;    // of the placeholder's initial
  float initial_size;
  float pill_text_size;
  float pill_pad_x;     // added to the text's size
  float pill_pad_y;
  float pill_dot_x;     // dot and text offsets from the pill's left edge
  float pill_text_x;
  bool pill_halo;       // the wider faint disc under an online dot
  Color32 pending_colour;
  std::uint8_t pending_dot_alpha;
  float name_y;         // below the banner
  float version_y;
  Color32 name_colour;
};

// Paints one card over `block` at hover h (0..1): glow, shadow, body, banner
// or its placeholder, official marker, status pill, the name as given
// (already fitted) and the version line. Returns the card's rectangle as
// drawn (lifted by the hover).
ImRect paint_server_card(ImDrawList* dl, const ServerCardLook& look, const ImRect& block, float h,
                         const InstanceInfo& i, const std::optional<CardBanner>& banner, const CardStatus& status,
                         std::string_view name);

// The loading panel of an empty list whose fetch runs: 140 points high.
void list_loading_panel(float width);
// The error card of an empty list whose fetch failed, 156 points high, with
// `detail_text` and the retry button (ImGui id suffix `id`) that starts the
// list fetch again.
void list_error_card(App& app, float width, std::string_view detail_text, std::string_view id,
                     const std::optional<GlassBackdrop>& backdrop);

}  // namespace ozo::ui
