// Small UTF-8 text helpers for user input and user-facing texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ozo {

// One character of UTF-8 text. A byte that starts no valid sequence
// (overlong forms, surrogates and values past U+10FFFF included) is an
// invalid character of its own, one byte long, read as U+FFFD: every reader
// of outside text counts, cuts and replaces broken bytes the same way.
struct Utf8Char {
  char32_t code_point = 0xFFFD;
  std::size_t length = 1;
  bool valid = false;
};

// The character that starts at byte `at` (< text.size()).
Utf8Char decode_utf8_char(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// Scalar values of UTF-8 text, invalid bytes as U+FFFD.
std::u32string decode_utf8(std::string_view text);
// UTF-8 of scalar values; a surrogate or a value past U+10FFFF is written as
// U+FFFD.
std::string encode_utf8(std::u32string_view text);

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
