// Small UTF-8 text helpers for user input and user-facing texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ozo {

// Number of Unicode characters; a byte that starts no valid sequence counts
// as one character.
std::size_t count_code_points(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// Lower-cased for keyword tests: ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic and Armenian capitals fold; everything else (invalid bytes
// included) is kept as it is.
std::string lower_unicode(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD, one per byte
// that starts no valid sequence.
std::string valid_utf8_lossy(std::string_view text);

// How much of a reply body an error text may quote.
inline constexpr std::size_t kErrorBodyLimit = 512;

// `body` cut to kErrorBodyLimit bytes on a character boundary, "…" added
// when cut.
std::string capped_body(std::string_view body);

}  // namespace ozo
