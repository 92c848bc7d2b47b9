// SHA-256 of files on disk, streamed (never the whole file in memory).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.h"
#include "core/sha256.h"

namespace ozo {

// 64 lower-case hexadecimal digits of the file's SHA-256. Errors: "open
// {path}" or "read" over the system error.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// Same, also giving the number of bytes read.
struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};
Result<FileDigest> file_sha256_and_size(const std::filesystem::path& path);

// Same, with the raw system error and whether it came from opening.
struct FileDigestError {
  bool at_open = false;
  std::error_code code;
};
std::expected<FileDigest, FileDigestError> hash_file(const std::filesystem::path& path);

// How many files `hash_file` has hashed in this process: lets a test see
// which work the engine really does.
std::uint64_t files_hashed();


// Exactly 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);

}  // namespace ozo
