// What the home grid's and the catalog's server cards share: their texts,
// their order keys, the banner area and the status words.
#pragma once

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
#include "ui/colour.h"
#include "ui/pages.h"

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
// The banner of an instance's card, when its picture is on hand.
std::optional<CardBanner> card_banner(const PageContext& ctx, const InstanceInfo& i);

// The texture range that covers `area` without distortion, cut centrally.
ImRect cover_uv(ImVec2 area, ImVec2 texture_px);

// The banner area of a card (top corners rounded 14): the picture, or the
// dark placeholder with a disc of `disc_radius` and the initial at
// `initial_size` points.
void paint_card_banner(ImDrawList* dl, const ImRect& area, const std::optional<CardBanner>& banner,
                       const InstanceInfo& i, float disc_radius, float initial_size);

// The loading panel of an empty list whose fetch runs: 140 points high.
void list_loading_panel(float width);
// The error card of an empty list whose fetch failed, 156 points high, with
// `detail_text` and the retry button (ImGui id suffix `id`) that starts the
// list fetch again.
void list_error_card(App& app, float width, std::string_view detail_text, std::string_view id);

}  // namespace ozo::ui
