// Release version texts: ordering and the shape accepted from the feed.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ozo {

// Splits at every "."; each part is the number of its leading ASCII digits
// ("36-beta" is 36, "rc1" is 0, digits that overflow 64 bits are 0).
std::vector<std::uint64_t> parse_version(std::string_view text);

// Position by position, a missing position counting as 0.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// A version from the feed becomes a folder name and the content of
// staged.txt: 1 to 64 characters of ASCII letters, digits and ".+_-", and no
// "..".
bool is_valid_version_text(std::string_view text);

}  // namespace ozo
