// The one test of "is this a web address" for fetching, opening and joining.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ozo {

// True for an absolute http:// or https:// address with a host after the
// "//". The scheme is matched in any case, as URL schemes are.
bool is_web_url(std::string_view text);

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" (and "/" where
// `keep_slashes`) as %XX with upper-case digits: a query value or a path
// segment that cannot add parameters or change the path.
std::string percent_encode(std::string_view text, bool keep_slashes = false);

struct UrlHost {
  std::string host;  // an IPv6 address keeps its brackets: "[::1]"
  std::uint16_t port = 0;
};

// Host and port of an http:// or https:// address as libcurl reads it (the
// scheme's port where none is written; user info, path, query and fragment
// dropped). Text without "://" is read as http://. Nothing for any other
// scheme or an address libcurl refuses.
std::optional<UrlHost> url_host_port(std::string_view url);

}  // namespace ozo
