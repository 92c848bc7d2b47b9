#pragma once

#include <string_view>

namespace ozo {

// `s` without leading and trailing ASCII whitespace.
inline std::string_view trim_blanks(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace ozo
