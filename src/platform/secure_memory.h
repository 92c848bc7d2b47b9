// Wiping secrets so that the compiler cannot drop the stores as dead.
#pragma once

#include <cstddef>

namespace ozo {

void secure_zero(void* data, std::size_t size);

}  // namespace ozo
