// What the player's road through the real launcher shares: signing in
// through the login card, the navigation rail, and the probes that read the
// main window (1180 × 700) back from the X server.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/real_program.h"
#include "ui/kit/colour.h"

namespace ozo::test::road {

// Bounds for what the screen shows, generous enough for a loaded machine
// with two cores and software GL (they cost nothing when the screen is
// quick): an input's effect, and a page or window that opens after work.
inline constexpr std::chrono::seconds kTaken{20};
inline constexpr std::chrono::seconds kOpened{120};

// The rail's entries, top to bottom.
enum class RailEntry { Home = 0, Friends = 1, Profile = 2, Settings = 3 };

// The login card, centred in the page area under the 36-point title bar of
// the 1180 × 700 window: its content's left edge, its fields' rows and its
// button row's middle.
constexpr int kCardLeft = 400 + 26;
constexpr int kNameFieldY = 281;
constexpr int kPasswordFieldY = 344;
constexpr int kLoginButtonsY = 427;

// The login card's text field whose row is `y` takes the typing: its accent
// outline shows.
bool field_focused(const Screenshot& s, int y);
// The login card is up: its primary button sits where the card puts it.
bool login_card_shown(const Screenshot& s);
// The rail marks `entry` as the open page (its accent bar is lit).
bool rail_shows(const Screenshot& s, RailEntry entry);

// Starts the launcher on fresh folders and signs the demo player in through
// the login card; fails with the launcher's output when it cannot.
Result<std::unique_ptr<RealLauncher>> start_signed_in(RealLauncherOptions options);
// Signs in through the login card that `l` shows.
Result<void> sign_in(RealLauncher& l, const std::string& shot_prefix);

// Clicks the rail entry until the rail shows it; the page is saved as
// <shot>.png.
Result<Screenshot> open_rail_page(RealLauncher& l, RailEntry entry, const std::string& shot);

// From the home page scrolled to its top: opens the project of the first
// row's card in `column` (0: "Болото: Выживание", 1: "Классика: Творчество",
// two vanilla projects that share files) and waits until the page shows its
// news panel with the pinned item. Play and its repairs start from here.
Result<Screenshot> open_project(RealLauncher& l, int column, const std::string& shot);
bool project_page_shown(const Screenshot& s);

// Pixels of colour `c` (within `tolerance`) in the rectangle [x0, x1) × [y0, y1).
int count_near(const Screenshot& s, int x0, int y0, int x1, int y1, ui::Color32 c, int tolerance);

// Runs of rows in [y0, y1) where at least `min_pixels` pixels of the columns
// [x0, x1) are near `c`: each run as its first and last row.
struct Run {
  int first = 0, last = 0;
  int middle() const { return (first + last) / 2; }
  int height() const { return last - first + 1; }
};
std::vector<Run> row_runs(const Screenshot& s, int x0, int x1, int y0, int y1, ui::Color32 c, int tolerance,
                          int min_pixels);

// The settings page as the window shows it, found by colour so that it
// holds at any scroll position: the memory sliders' tracks (rows of the
// accent fill at their left end), the accent buttons that start at the
// card's inner edge ("Загрузить PNG", "Обзор…" or "Перезапустить") and
// "Сохранить", which alone starts left of the cards' inner edge.
struct SettingsSeen {
  std::vector<Run> sliders;
  std::vector<Run> card_buttons;
  std::optional<Run> save;
  // The right end of the accent fill of the slider whose track is `row`.
  int slider_fill_end(const Screenshot& s, int row) const;
};
SettingsSeen read_settings(const Screenshot& s);
constexpr int kSettingsCardInner = 268;  // cards' content starts here
constexpr int kSettingsBackX = 248 + 140 + 10 + 60;  // "Назад" beside "Сохранить"

// The home grid: two columns of cards from (248, 356), one row every 244
// points; each card's status pill has its dot 119 points below the card's
// top, in the right part of the card (left of the official marker).
constexpr int kGridTop = 356;
constexpr int kRowPitch = 244;
constexpr int kDotBelowTop = 119;
// Between the two columns: the wheel scrolls the grid there without
// hovering a card.
constexpr int kGapX = 545;
// The green dots of "ОНЛАЙН" pills in one column (0 or 1), as rows.
std::vector<Run> online_dots(const Screenshot& s, int column);
// Both columns' first row shows its "ОНЛАЙН" dot (the page at its top).
bool first_row_online(const Screenshot& s);

// "Бета" in the update channel row, placed from the lower memory slider's
// track.
constexpr int kBetaX = kSettingsCardInner + 188;
constexpr int kBetaBelowMaxSlider = 121;
// The memory sliders' fill ends and whether the beta channel's warning
// shows, as the settings page's top part shows them.
struct SettingsLook {
  int min_end = 0, max_end = 0;
  bool beta = false;
};
std::optional<SettingsLook> settings_look(const Screenshot& s);

// Scrolls the settings page down until "Сохранить" is on screen.
Result<Screenshot> settings_to_bottom(RealLauncher& l, const std::string& shot);

// The config.json of the launcher's data folder, parsed; nothing while it
// is missing or not JSON.
struct SavedSettings {
  int min_ram_gb = 0;
  int max_ram_gb = 0;
  std::string channel;
};
std::optional<SavedSettings> saved_settings(const std::filesystem::path& data_dir);

}  // namespace ozo::test::road
