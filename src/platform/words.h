// Words that mean "this operating system", defined once. Every other file
// name, folder name, URL path and text is the same on every system.
#pragma once

#include <string_view>

#ifdef _WIN32
// Runtime folders and their backend paths ("runtime/win-x64"), and the
// runtime archives' file names ("jre-21-windows-x64.zip").
#define OZO_RUNTIME_TAG "win-x64"
#define OZO_RUNTIME_ARCHIVE_TAG "windows-x64"
#else
#define OZO_RUNTIME_TAG "linux-x64"
#define OZO_RUNTIME_ARCHIVE_TAG "linux-x64"
#endif

namespace ozo {

#ifdef _WIN32
inline constexpr std::string_view kOsName = "Windows";
inline constexpr std::string_view kExeSuffix = ".exe";
// The Java executable inside a runtime folder. The game starts without a
// console window all the same (the process is made with none).
inline constexpr std::string_view kJavaExeRelative = "bin/java.exe";
// How the runtime step's error names the executable it did not find.
inline constexpr std::string_view kJavaExeInRuntimeError = "bin/javaw.exe";
inline constexpr std::string_view kClasspathSeparator = ";";
inline constexpr std::string_view kNativesPlatform = "windows";
// Closing the window while there is no tray icon minimises it: its taskbar
// button brings it back.
inline constexpr bool kCloseWithoutTrayMinimises = true;
// "A.jar" and "a.jar" name one file.
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr std::string_view kOsName = "Linux";
inline constexpr std::string_view kExeSuffix = "";
inline constexpr std::string_view kJavaExeRelative = "bin/java";
inline constexpr std::string_view kJavaExeInRuntimeError = "bin/java";
inline constexpr std::string_view kClasspathSeparator = ":";
inline constexpr std::string_view kNativesPlatform = "linux";
// Without a tray host nothing shows the launcher is still running: closing
// the window quits.
inline constexpr bool kCloseWithoutTrayMinimises = false;
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

}  // namespace ozo
