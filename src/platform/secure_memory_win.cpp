/*
 * Wipes memory with SecureZeroMemory, whose writes the compiler must keep.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/secure_memory.h"

namespace ozo {

void secure_zero(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace ozo
