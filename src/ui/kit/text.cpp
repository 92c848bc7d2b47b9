#include "ui/kit/text.h"

namespace ozo::ui {

std::string shorten_chars(std::string_view text, std::size_t limit, std::size_t keep) {
  std::u32string chars = decode_utf8(text);
  if (chars.size() <= limit) return encode_utf8(chars);
  chars.resize(keep);
  chars.push_back(U'…');
  return encode_utf8(chars);
}

std::string layout_card_text(Font f, std::string_view text, float max_width) {
  static constexpr std::string_view kEllipsis = "…";
  if (text_size(f, text).x <= max_width) return std::string(text);
  const std::u32string chars = decode_utf8(text);
  // Widths grow with the prefix, so the longest fitting prefix is found by
  // halving instead of trying every length.
  std::size_t lo = 0, hi = chars.size();  // lo fits (0: "…" alone), hi is the upper bound
  auto with_ellipsis = [&](std::size_t k) { return encode_utf8(chars.substr(0, k)) + std::string(kEllipsis); };
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (text_size(f, with_ellipsis(mid)).x <= max_width) lo = mid;
    else hi = mid - 1;
  }
  return with_ellipsis(lo);
}

std::string ellipsize_middle(std::string_view text, std::size_t limit) {
  std::u32string chars = decode_utf8(text);
  if (chars.size() <= limit) return encode_utf8(chars);
  const std::size_t keep = limit / 2 >= 1 ? limit / 2 - 1 : 0;
  std::u32string out = chars.substr(0, keep);
  out.push_back(U'…');
  out.append(chars, chars.size() - keep, keep);
  return encode_utf8(out);
}

}  // namespace ozo::ui
