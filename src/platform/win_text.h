// Helpers of the Windows layer only: UTF-8 and the wide strings of the
// Windows calls, and the system's error codes as texts and <cerrno> numbers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ozo::win {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

// The text of a GetLastError code, without the trailing line break.
std::string error_text(unsigned long code);
// The text of GetLastError() now.
std::string last_error_text();

// A GetLastError code as the nearest <cerrno> number (EIO when none fits).
int errno_from(unsigned long code);
int last_errno();

// `path` for the wide file calls: absolute, with the "\\?\" prefix that
// lifts the 260-character limit (a machine without the long-path switch
// refuses longer paths otherwise). Such a path is taken as written, so the
// normalisation the system would do ("/" to "\", "." and "..") is done here.
std::wstring long_path(const std::filesystem::path& path);

// One argument quoted for CommandLineToArgvW and the C runtime's parser.
std::wstring quote_argument(std::wstring_view arg);
// argv joined into a command line that splits back into exactly argv.
std::wstring command_line(const std::vector<std::string>& argv);

}  // namespace ozo::win
