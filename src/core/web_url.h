// The one test of "is this a web address" for fetching, opening and joining.
#pragma once

#include <string_view>

namespace ozo {

// True for an absolute http:// or https:// address with a host after the
// "//". The scheme is matched in any case, as URL schemes are.
bool is_web_url(std::string_view text);

}  // namespace ozo
