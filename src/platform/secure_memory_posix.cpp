/*
 * Wipes memory with explicit_bzero, which the compiler may not optimise away.
 */
#include <string.h>

#include "platform/secure_memory.h"

namespace ozo {

void secure_zero(void* data, std::size_t size) { ::explicit_bzero(data, size); }

}  // namespace ozo
