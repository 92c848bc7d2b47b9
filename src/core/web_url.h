// The one test of "is this a web address" for fetching, opening and joining.
#pragma once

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

}  // namespace ozo
