// Records the App owns on behalf of its screens and of later jobs: the page
// selector, the settings page state, the custom background shared with its
// fetch thread, a server-list ping result and the top-up reply.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/skin.h"
#include "catalog/server_ping.h"

namespace ozo {

// The page of the main window; the numbers are the page codes the screens use.
enum class Page : std::uint8_t {
  None = 0,  // start-up: no page yet
  Login = 1,
  Register = 2,
  Home = 3,
  Catalog = 4,
  Settings = 7,
  Friends = 9,
  Profile = 10,
};

enum class BackgroundKind : std::uint8_t { Smoke = 0, Swamp, Night, Sunset, Forest, Lava, Custom };

// By exact, case-sensitive name; anything else is Smoke.
BackgroundKind background_kind(std::string_view background_id);

// The parts of the settings page that the App fills.
struct SettingsPage {
  BackgroundKind background = BackgroundKind::Smoke;
  std::string skin_model = "classic";  // "classic" or "slim"
  std::optional<SkinInfo> current_skin;
  // While false and a user is signed in, the settings page fetches the skin.
  bool skin_loaded = false;
  std::string channel;  // update channel selector
  std::uint32_t min_ram_gb = 0;
  std::uint32_t max_ram_gb = 0;
  // The project whose memory the sliders hold; another current project
  // reloads them from the configuration (unsaved edits are dropped).
  std::optional<std::string> ram_instance;
  // Seconds left of "✓ Сохранено" after a save that reached config.json.
  std::optional<float> saved_timer;
  // Why the last "Сохранить" did not reach config.json.
  std::optional<std::string> save_error;

  // The skin block's line under its buttons.
  std::optional<std::string> skin_status;
  // The page has asked for the skin once in this run.
  bool skin_asked = false;

  // The storage block: the picked folder (after a move, the new root), the
  // confirmation dialog, the move's progress and its outcome.
  std::optional<std::filesystem::path> storage_target;
  bool storage_confirm = false;
  bool storage_picking = false;  // the folder dialog is open
  bool storage_moving = false;
  bool storage_done = false;
  std::optional<std::string> storage_status;
  float storage_progress = 0.0f;
  std::optional<std::string> storage_error;       // the last move failed
  std::optional<std::string> storage_pick_error;  // the folder dialog could not be shown
  std::optional<std::string> restart_error;       // the relaunch after a move did not start
};

// The custom background picture, shared between the App, the window's
// decode step and the fetch thread (app/custom_bg.h); take `mu` for each
// read or store, and only for that.
struct CustomBackground {
  std::filesystem::path cache_path;  // <data>/custom-bg-cache.bin; fixed
  std::mutex mu;
  std::optional<std::string> picture;  // encoded bytes waiting to be decoded
  std::optional<std::string> key;      // cache key of the picture in the cache
  // The window holds the decoded picture (its texture).
  bool decoded = false;
  // Moves when the backend withdrew the picture: the window drops what it
  // holds or is still decoding from before.
  std::uint64_t generation = 0;
};

// The backend's answer to a currency top-up request.
struct TopupResp {
  std::string payment_id;
  std::string confirmation_url;  // the payment page to open
  bool operator==(const TopupResp&) const = default;
};
using TopupResult = std::expected<TopupResp, std::string>;

}  // namespace ozo
