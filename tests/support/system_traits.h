// What a test may expect of this system, said once.
#pragma once

namespace ozo::test {

// Permission bits beyond "read-only" exist (owner-only files, executable
// bits); on Windows only the read-only attribute does.
#ifdef _WIN32
inline constexpr bool kPermissionBits = false;
#else
inline constexpr bool kPermissionBits = true;
#endif

}  // namespace ozo::test
