// The five cards of the settings page and the small drawing steps they share.
// Each block draws the inside of its card into the current layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "ui/kit/colour.h"
#include "ui/kit/fonts.h"
#include "ui/pages/settings.h"

namespace ozo::ui {

// One line of text in the layout.
void settings_label(Font f, Color32 colour, std::string_view text);
// Text that wraps at the right edge of the region (of its card), in as many
// lines as it needs; error lines are long.
void settings_wrapped_label(Font f, Color32 colour, std::string_view text);
void settings_space(float height);

// A card: frame over the whole available width W, header, 14 points, then
// `body(W)`; the content is at least W − 40 wide.
void settings_card(std::string_view title, const std::function<void(float width)>& body);

void settings_memory_block(float width, std::uint32_t& min_gb, std::uint32_t& max_gb, SettingsPageLayout* layout);

// One slider row; clamps `value` into lo..hi every frame. `area` receives
// the input rectangle.
void ram_slider(std::string_view caption, std::uint32_t& value, std::uint32_t lo, std::int32_t hi, ImRect* area);

// The value a press at `x` picks on an input area: lo..hi across the rail
// from 7 points in on each side, halves rounded away from zero.
std::uint32_t slider_value_at(float x, const ImRect& area, std::uint32_t lo, std::int32_t hi);

void settings_channel_block(std::string& channel);

void settings_info_block(const App& app);

// The backend address without its "https://" and "http://" prefixes (each
// as often as it repeats, https first) and without trailing "/".
std::string server_display_text(std::string_view address);

// A path as UTF-8 text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

void settings_skin_block(App& app, SettingsPageLayout* layout);

void settings_storage_block(App& app, const std::filesystem::path& root, SettingsPageLayout* layout);

}  // namespace ozo::ui
