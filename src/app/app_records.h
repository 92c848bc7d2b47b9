// Records the App owns on behalf of its screens and of later jobs: the page
// selector, the settings page state, the custom background shared with its
// fetch thread, a server-list ping result and the top-up reply.
#pragma once

#include <cstdint>
#include <expected>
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
};

// The custom background picture, shared between the App, the backdrop and
// the fetch thread; take `mu` for each read or store.
struct CustomBackground {
  std::mutex mu;
  std::optional<std::string> picture;  // encoded picture bytes
  std::optional<std::string> key;      // its SHA-256 text
};

// The backend's answer to a currency top-up request.
struct TopupResp {
  std::string payment_id;
  std::string confirmation_url;  // the payment page to open
  bool operator==(const TopupResp&) const = default;
};
using TopupResult = std::expected<TopupResp, std::string>;

}  // namespace ozo
