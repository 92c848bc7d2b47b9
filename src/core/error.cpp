/*
 * Joins an error's chain with ": "; an empty chain gives empty text.
 */
#include "core/error.h"

namespace ozo {

std::string Error::text() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace ozo
