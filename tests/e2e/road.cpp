#include "road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "startup/config.h"
#include "ui/kit/theme.h"

namespace ozo::test::road {

using namespace std::chrono_literals;

namespace {

// The rail's first entry spans 148..188, each next one 44 lower.
constexpr int kRailFirstMiddle = 168;
constexpr int kRailPitch = 44;

int rail_middle(RailEntry entry) { return kRailFirstMiddle + kRailPitch * static_cast<int>(entry); }

// Some bright glyph pixel in the field's text row.
bool field_has_text(const Screenshot& s, int y) {
  for (int x = kCardLeft + 10; x < kCardLeft + 200; ++x)
    for (int yy = y - 4; yy <= y + 4; ++yy)
      if (s.at(x, yy)[1] > 150) return true;
  return false;
}

// Replaces the text of the field at `y` with `text`, checking on screen
// that the field took the typing, then that it was emptied and filled: keys
// sent before a slow frame has taken the click would land in the field
// typed into before.
Result<void> fill_field(RealLauncher& l, int y, const std::string& text, const std::string& shot) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (auto r = l.click(590, y); !r) return r;
    if (!l.wait_screen(shot + "-focused", [&](const Screenshot& s) { return field_focused(s, y); }, kTaken)) continue;
    if (auto r = l.key("ctrl+a"); !r) return r;
    if (auto r = l.key("BackSpace"); !r) return r;
    if (!l.wait_screen(shot + "-cleared", [&](const Screenshot& s) { return !field_has_text(s, y); }, 10s)) continue;
    if (auto r = l.type(text); !r) return r;
    if (l.wait_screen(shot + "-filled", [&](const Screenshot& s) { return field_has_text(s, y); }, kTaken)) return {};
  }
  return fail("the field at y " + std::to_string(y) + " did not take the typed text\n" +
              l.failure_report(shot + "-not-filled"));
}

}  // namespace

bool field_focused(const Screenshot& s, int y) {
  // The accent outline along the field's left edge, 2 points wide.
  int rows = 0;
  for (int yy = y - 7; yy < y + 7; ++yy)
    if (count_near(s, kCardLeft - 1, yy, kCardLeft + 4, yy + 1, ui::ACCENT, 24) > 0) ++rows;
  return rows >= 12;
}

bool login_card_shown(const Screenshot& s) {
  const Pixel p = s.at(kCardLeft + 12, kLoginButtonsY);
  return near(p, ui::ACCENT) || near(p, ui::ACCENT_HOVER);
}

bool rail_shows(const Screenshot& s, RailEntry entry) {
  const int y = rail_middle(entry);
  return near(s.at(1, y), ui::ACCENT, 12) && near(s.at(1, y - 6), ui::ACCENT, 12);
}

Result<void> sign_in(RealLauncher& l, const std::string& shot_prefix) {
  if (!l.wait_window_size(1180, 700, kOpened))
    return fail("the main window did not open\n" + l.failure_report(shot_prefix + "-no-main-window"));
  if (!l.wait_screen(shot_prefix + "-login", login_card_shown, kOpened))
    return fail("no login card\n" + l.failure_report(shot_prefix + "-no-login"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto r = fill_field(l, kNameFieldY, "demo", shot_prefix + "-name"); !r) return r;
    if (auto r = fill_field(l, kPasswordFieldY, "ozo-demo", shot_prefix + "-password"); !r) return r;
    if (auto r = l.click(kCardLeft + 80, kLoginButtonsY); !r) return r;
    if (l.wait_screen(shot_prefix + "-home", [](const Screenshot& s) { return rail_shows(s, RailEntry::Home); },
                      kOpened))
      return {};
  }
  return fail("signing in did not reach the home page\n" + l.failure_report(shot_prefix + "-not-signed-in"));
}

Result<std::unique_ptr<RealLauncher>> start_signed_in(RealLauncherOptions options) {
  const std::string name = options.name;
  auto run = RealLauncher::start(std::move(options));
  if (!run) return run;
  if (auto signed_in = sign_in(**run, "real-" + name); !signed_in) return fail(signed_in.error());
  return run;
}

Result<Screenshot> open_rail_page(RealLauncher& l, RailEntry entry, const std::string& shot) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto r = l.click(100, rail_middle(entry)); !r) return fail(r.error());
    // Away from the entry, so that its hover look does not linger.
    (void)l.move(1000, 690);
    auto page = l.wait_screen(shot, [&](const Screenshot& s) { return rail_shows(s, entry); }, kTaken);
    if (page) return page;
  }
  return fail("the rail did not open the page\n" + l.failure_report(shot + "-not-opened"));
}

bool project_page_shown(const Screenshot& s) {
  // The pinned news item's pin, in the right column of the page.
  return count_near(s, 830, 160, 850, 185, ui::ACCENT, 20) >= 6;
}

Result<Screenshot> open_project(RealLauncher& l, int column, const std::string& shot) {
  // The first row of cards starts 356 points down, the columns at 248 and 558.
  const int x = column == 0 ? 390 : 700;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto r = l.click(x, 356 + 60); !r) return fail(r.error());
    (void)l.move(1000, 690);
    if (auto page = l.wait_screen(shot, project_page_shown, kOpened)) return page;
  }
  return fail("the project page did not open\n" + l.failure_report(shot + "-not-opened"));
}

int count_near(const Screenshot& s, int x0, int y0, int x1, int y1, ui::Color32 c, int tolerance) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (near(s.at(x, y), c, tolerance)) ++n;
  return n;
}

std::vector<Run> row_runs(const Screenshot& s, int x0, int x1, int y0, int y1, ui::Color32 c, int tolerance,
                          int min_pixels) {
  std::vector<Run> runs;
  bool open = false;
  for (int y = y0; y < y1; ++y) {
    const bool hit = count_near(s, x0, y, x1, y + 1, c, tolerance) >= min_pixels;
    if (hit && !open) runs.push_back({y, y});
    if (hit) runs.back().last = y;
    open = hit;
  }
  return runs;
}

SettingsSeen read_settings(const Screenshot& s) {
  SettingsSeen seen;
  // The pointer may rest on a button: its hover colour counts too.
  auto accent_runs = [&](int x0, int x1, int min_pixels) {
    auto runs = row_runs(s, x0, x1, 40, 700, ui::ACCENT, 12, min_pixels);
    for (const auto& r : row_runs(s, x0, x1, 40, 700, ui::ACCENT_HOVER, 8, min_pixels)) runs.push_back(r);
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    return runs;
  };
  // A slider's track starts 7 points in; at its lowest value only the left
  // part of the knob reaches these columns.
  for (const auto& r : accent_runs(kSettingsCardInner + 8, kSettingsCardInner + 16, 3))
    if (r.height() >= 3 && r.height() <= 16) seen.sliders.push_back(r);
  for (const auto& r : accent_runs(kSettingsCardInner + 8, kSettingsCardInner + 16, 6))
    if (r.height() >= 30) seen.card_buttons.push_back(r);
  for (const auto& r : accent_runs(262, 268, 5))
    if (r.height() >= 30) seen.save = r;
  return seen;
}

int SettingsSeen::slider_fill_end(const Screenshot& s, int row) const {
  int end = 0;
  for (int x = kSettingsCardInner; x < 860; ++x)
    if (near(s.at(x, row), ui::ACCENT, 12) || near(s.at(x, row), ui::ACCENT_HOVER, 8)) end = x;
  return end;
}

Result<Screenshot> settings_to_bottom(RealLauncher& l, const std::string& shot) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto r = l.wheel(545, 400, 20); !r) return fail(r.error());
    (void)l.move(1000, 690);
    auto bottom =
        l.wait_screen(shot, [](const Screenshot& s) { return read_settings(s).save.has_value(); }, kTaken);
    if (bottom) return bottom;
  }
  return fail("\"Сохранить\" did not come on screen\n" + l.failure_report(shot + "-no-save"));
}

namespace {

constexpr int kColumnRight[] = {532, 842};
// The channel warning's row below the lower memory slider's track.
constexpr int kWarningBelowMaxSlider = 149;

// The warning's amber glyphs: thin strokes rarely reach the full colour,
// so any clearly amber pixel counts.
bool beta_warning_shown(const Screenshot& s, int max_slider_row) {
  const int y0 = max_slider_row + kWarningBelowMaxSlider;
  int amber = 0;
  for (int y = y0 - 8; y < y0 + 8; ++y)
    for (int x = kSettingsCardInner; x < kSettingsCardInner + 240; ++x) {
      const Pixel p = s.at(x, y);
      if (p[0] > 110 && p[0] > p[2] + 50 && p[1] > p[2] + 30) ++amber;
    }
  return amber >= 20;
}

}  // namespace

// A dot is a small accent disc with the pill's dark fill left of it and
// above it, which tells it from the same colour in a banner picture.
std::vector<Run> online_dots(const Screenshot& s, int column) {
  const int right = kColumnRight[column];
  auto runs = row_runs(s, right - 180, right - 60, 40, 695, ui::ACCENT, 12, 3);
  auto dark = [&](int x, int y) {
    const Pixel p = s.at(x, y);
    return std::max({p[0], p[1], p[2]}) < 80;
  };
  std::erase_if(runs, [&](const Run& r) {
    if (r.height() < 4 || r.height() > 12) return true;
    const int y = r.middle();
    int first = -1, last = -1;
    for (int x = right - 180; x < right - 60; ++x)
      if (near(s.at(x, y), ui::ACCENT, 12)) {
        if (first < 0) first = x;
        last = x;
      }
    const int cx = (first + last) / 2;
    return last - first > 10 || !dark(cx - 10, y) || !dark(cx, y - 9);
  });
  return runs;
}

bool first_row_online(const Screenshot& s) {
  for (int column : {0, 1}) {
    const auto dots = online_dots(s, column);
    if (dots.empty() || std::abs(dots.front().middle() - (kGridTop + kDotBelowTop)) > 6) return false;
  }
  return true;
}

std::optional<SettingsLook> settings_look(const Screenshot& s) {
  const auto seen = read_settings(s);
  if (seen.sliders.size() != 2) return std::nullopt;
  return SettingsLook{seen.slider_fill_end(s, seen.sliders[0].middle()), seen.slider_fill_end(s, seen.sliders[1].middle()),
                      beta_warning_shown(s, seen.sliders[1].middle())};
}

std::optional<SavedSettings> saved_settings(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(data_dir / "config.json", ec)) return std::nullopt;
  const Config c = load_config_at(data_dir / "config.json", [](const std::string&) {});
  SavedSettings out{.min_ram_gb = static_cast<int>(c.min_ram_gb),
                    .max_ram_gb = static_cast<int>(c.max_ram_gb),
                    .channel = c.channel};
  // Memory is kept per project: the selected one's, else the only one.
  const InstanceSettings* entry = nullptr;
  if (c.selected_instance && c.instances.contains(*c.selected_instance))
    entry = &c.instances.at(*c.selected_instance);
  else if (c.instances.size() == 1)
    entry = &c.instances.begin()->second;
  if (entry) {
    if (entry->min_ram_gb) out.min_ram_gb = static_cast<int>(*entry->min_ram_gb);
    if (entry->max_ram_gb) out.max_ram_gb = static_cast<int>(*entry->max_ram_gb);
  }
  return out;
}

}  // namespace ozo::test::road
