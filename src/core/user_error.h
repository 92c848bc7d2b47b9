// The one Russian sentence the player sees for a failed backend request.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace ozo {

// Maps the failure text of a request (and, for diagnostics only, the raw
// reply body) to a user text. Prints one "[error-ux]" line to standard error;
// never fails, never returns an empty text.
//
// This form reads the status from the text itself (the first three-digit
// run in 100..599); use it only for texts known to be built around a status.
std::string user_error_message(std::string_view error_text, std::string_view raw_body);

// The same for a failure whose status, if any, is known: a status other
// than 0 picks the sentence; without one only the words of the text count,
// so an address, a port or a number in a body is never taken for a status.
std::string user_error_message(int http_status, std::string_view error_text, std::string_view raw_body);
std::string user_error_message(const Error& error, std::string_view raw_body);

}  // namespace ozo
