// Bringing pack folders into an instance's game folder before a launch, and
// the servers.dat that names the instance's server.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ozo {

// Copies pack_dir/folder into game_dir/folder, hard-linking where it can and
// copying (with the last-write time) where it cannot. With `mirror`, game
// files the pack lacks are deleted (folders never are). A missing pack folder
// is success with nothing done. Deletions never follow a symbolic link out of
// the game folder: a link where a folder is expected is replaced by a real
// folder, and a stale link is removed itself, never its target. Errors:
// "create {path}" or "copy {from} -> {to}" over their cause.
Result<void> sync_pack_folder(const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir,
                              std::string_view folder, bool mirror);

// Appends one named NBT string (tag 8, u16 big-endian lengths, modified
// UTF-8). Both texts must be at most 65535 bytes once encoded.
void write_nbt_string(std::string& buffer, std::string_view name, std::string_view value);

// UTF-8 as Java's DataInput.readUTF reads it: U+0000 as C0 80, characters
// above U+FFFF as two three-byte surrogates; each byte that starts no valid
// sequence becomes U+FFFD.
std::string modified_utf8(std::string_view utf8);

// Writes an uncompressed NBT server list with one entry {name, ip}, creating
// or truncating `path`. A name or address over 65535 bytes is refused.
Result<void> write_servers_dat(const std::filesystem::path& path, std::string_view name, std::string_view address);

}  // namespace ozo
