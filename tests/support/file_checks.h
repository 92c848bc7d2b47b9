// A file's status and content as a check sees them: a missing file fails the
// test where it is asked for, and reads as a marker text.
#pragma once

#include <filesystem>
#include <string>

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

inline std::string content_of(const std::filesystem::path& p) { return read_file(p).value_or("<unreadable>"); }

}  // namespace ozo::test
