// The one Russian sentence the player sees for a failed backend request.
#pragma once

#include <string>
#include <string_view>

namespace ozo {

// Maps the failure text of a request (and, for diagnostics only, the raw
// reply body) to a user text. Prints one "[error-ux]" line to standard error;
// never fails, never returns an empty text.
std::string user_error_message(std::string_view error_text, std::string_view raw_body);

}  // namespace ozo
