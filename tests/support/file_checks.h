// A file's status and content as a check sees them: a missing file fails the
// test where it is asked for, and reads as a marker text.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/files.h"
#include "platform/file.h"

namespace ozo::test {

inline FileStatus checked_stat(const std::filesystem::path& p) {
  auto st = file_status(p);
  EXPECT_TRUE(st.has_value()) << p;
  return st.value_or(FileStatus{});
}

inline bool read_only(const std::filesystem::path& p) { return !checked_stat(p).owner_writable(); }

// Opening `p` for writing fails.
inline bool write_refused(const std::filesystem::path& p) {
  FileOptions write;
  write.write = true;
  return !File::open(p, write).has_value();
}

// The system refuses writes to read-only files here: not for a privileged
// user (root on Linux, and so under Wine run by root), who writes anyway.
inline bool read_only_enforced() {
  static const bool enforced = [] {
    std::error_code ec;
    const auto probe = std::filesystem::temp_directory_path(ec) /
                       ("ozo-read-only-probe-" + std::to_string(current_process_id()));
    (void)remove_file(probe);
    if (!write_file_atomic(probe, "x", 0444)) return false;
    const bool refused = write_refused(probe);
    (void)remove_file(probe);
    return refused;
  }();
  return enforced;
}

inline std::string content_of(const std::filesystem::path& p) { return read_file(p).value_or("<unreadable>"); }

}  // namespace ozo::test
