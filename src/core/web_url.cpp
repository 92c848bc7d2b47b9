#include "core/web_url.h"

namespace ozo {

bool is_web_url(std::string_view text) {
  auto starts = [&](std::string_view scheme) {
    if (text.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return text[scheme.size()] != '/';
  };
  return starts("http://") || starts("https://");
}

}  // namespace ozo
