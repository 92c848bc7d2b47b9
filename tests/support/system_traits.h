// What a test may expect of this system, said once.
#pragma once

#include <string>

namespace ozo::test {

// Permission bits beyond "read-only" exist (owner-only files, executable
// bits); on Windows only the read-only attribute does.
#ifdef _WIN32
inline constexpr bool kPermissionBits = false;
#else
inline constexpr bool kPermissionBits = true;
#endif

// A test can make symbolic links (and so folder links) of its own. Wine makes
// neither symbolic links nor junctions, and Windows makes symbolic links only
// with a privilege; the code that must not follow links is tested where a
// test can make them.
#ifdef _WIN32
inline constexpr bool kSymbolicLinks = false;
#else
inline constexpr bool kSymbolicLinks = true;
#endif

// File names are bytes, so a name may hold bytes that are no UTF-8; Windows
// names are UTF-16.
#ifdef _WIN32
inline constexpr bool kPathsAreBytes = false;
#else
inline constexpr bool kPathsAreBytes = true;
#endif

// Standard streams are in text mode: a program's "\n" reaches a pipe as
// "\r\n" on Windows.
#ifdef _WIN32
inline constexpr bool kTextModeStreams = true;
#else
inline constexpr bool kTextModeStreams = false;
#endif

// A connection the peer refused, as the program's texts word it: on Windows
// the system's message (Wine's wording here) and its error number.
#ifdef _WIN32
inline const std::string kConnectionRefused = "Connection refused (os error 10061)";
#else
inline const std::string kConnectionRefused = "Connection refused";
#endif

// How much longer a sub-second time window of a test is here. The Windows
// tests run under Wine, where a loopback reply and a thread's wake-up can
// take a few hundred milliseconds more on a busy machine.
#ifdef _WIN32
inline constexpr int kTimeScale = 4;
#else
inline constexpr int kTimeScale = 1;
#endif

}  // namespace ozo::test
