// The screen for JVM arguments that come with a pack's loader documents:
// every argument is accepted or rejected by one fixed rule set, flags that
// take a value are judged together with it, and each rejection is one line on
// standard error. The player's own JVM arguments never pass through here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ozo {

// Writes "ozo-launcher: {message}: {arg}" and a line feed to standard error.
void log_launch_warning(std::string_view message, std::string_view arg);

// One argument (a flag joined with its value as "{flag}={value}"); true to
// keep it. May write one diagnostic line.
bool check_jvm_arg(std::string_view arg);

// The kept arguments in their order; pairs stay two elements.
std::vector<std::string> filter_jvm_args(std::vector<std::string> args);

// True when some entry has the same length and equal bytes after ASCII case
// folding.
bool contains_ignore_ascii_case(std::span<const std::string_view> list, std::string_view text);

// Appends "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler"
// unless the list already holds it, joined or as a pair (case ignored).
void ensure_securejarhandler_export(std::vector<std::string>& args);

}  // namespace ozo
