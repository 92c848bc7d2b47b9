// The install folder of the per-version builds, its small text files and the
// hand-off to another program.
//
//   <bin>/core-<version>/launcher-core[.exe]   one verified build
//   <bin>/core-<version>/launcher-core.sha256  its digest, lower-case hex
//   <bin>/staged.txt                           the version the host starts next
//   <bin>/channel.txt                          the update channel in use
//   <bin>/quarantine.txt                       versions never to stage
//   <bin>/OZOLauncher[.exe]                    the host program
// (the executables' suffix is the system's, kExeSuffix).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ozo {

inline constexpr std::string_view kCoreExeName = "launcher-core";
inline constexpr std::string_view kCoreShaName = "launcher-core.sha256";
inline constexpr std::string_view kHostExeName = "OZOLauncher";

// The running executable.
Result<std::filesystem::path> current_exe_path();

// The host program's file name in the install folder.
std::string host_exe_name();

// OZO_BIN_DIR when set and not empty (canonical when it resolves), else the
// parent of the folder that holds `exe`.
Result<std::filesystem::path> install_bin_dir(const std::filesystem::path& exe);

// <bin>/core-<version>/launcher-core plus the executables' suffix. `version` must have passed
// is_valid_version_text.
std::filesystem::path core_exe_path(const std::filesystem::path& bin_dir, std::string_view version);

// The file's text without surrounding whitespace; nothing when it is missing,
// unreadable or not UTF-8.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& dir, std::string_view name);

bool staged_matches(std::string_view version, std::string_view staged_text);

// True when `version` is one of the lines of <bin>/quarantine.txt.
bool is_quarantined(const std::filesystem::path& bin_dir, std::string_view version);

// Replaces <bin>/staged.txt in one rename.
Result<void> write_staged(const std::filesystem::path& bin_dir, std::string_view version);

// Writes a build to `target`: synced to disk and executable before it is
// renamed into place, so a crash leaves either the old build or the new one.
Result<void> write_core_exe(const std::filesystem::path& target, std::string_view bytes);

// Starts `program` with no arguments in its own session, with this process's
// environment and working folder but none of its other open files, then ends
// this process with exit code 0 after 50 ms, whether or not the start worked.
// No static destructor runs, so live threads are never pulled from under.
[[noreturn]] void spawn_and_exit(const std::filesystem::path& program);

}  // namespace ozo
