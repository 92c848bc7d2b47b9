#include "ui/kit/text.h"

namespace ozo::ui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid sequence at the start of `s` and its value; 0 when
// the first byte starts none (overlong forms and surrogates included).
std::size_t read_one(std::string_view s, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t n = read_one(text, cp);
    if (n == 0) {
      cp = kReplacement;
      n = 1;
    }
    out.push_back(cp);
    text.remove_prefix(n);
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::size_t count_chars(std::string_view text) { return decode_utf8(text).size(); }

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
