// Character-level text helpers for screens that count or cut texts by
// Unicode scalar values rather than bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8_text.h"  // decode_utf8, encode_utf8: outside text of any quality is counted and cut by characters
#include "ui/kit/fonts.h"

namespace ozo::ui {

// `text` as it is when it has at most `limit` characters, else its first
// `keep` characters followed by "…". Invalid bytes come back as U+FFFD.
std::string shorten_chars(std::string_view text, std::size_t limit, std::size_t keep);

// The one-line text that fits `max_width` in `f`: the text itself when it
// fits, else its longest prefix (by characters) followed by "…" that fits,
// else "…" alone.
std::string layout_card_text(Font f, std::string_view text, float max_width);

// `text` as it is when it has at most `limit` characters, else its first and
// last limit / 2 - 1 characters joined by "…" (folder paths keep both ends).
// Limits below 4 leave the ends empty.
std::string ellipsize_middle(std::string_view text, std::size_t limit);

}  // namespace ozo::ui
