#pragma once

#include <string>

namespace ozo {

// The signed-in identity; jobs take copies.
struct Session {
  std::string token;
  std::string uuid;
  std::string minecraft_username;
  std::string display_username;

  const std::string& shown_name() const { return display_username.empty() ? minecraft_username : display_username; }
  bool operator==(const Session&) const = default;
};

}  // namespace ozo
