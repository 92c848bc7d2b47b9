/*
 * Turns version texts into lists of numbers and orders two versions by those lists, so "1.10"
 * ranks above "1.9"; a separate check limits which texts are accepted.
 */
#include "update/version.h"

#include <algorithm>

namespace ozo {

std::vector<std::uint64_t> parse_version(std::string_view text) {
  std::vector<std::uint64_t> out;
  for (;;) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    std::uint64_t n = 0;
    bool overflow = false;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<unsigned>(c - '0'), &n)) {
        overflow = true;
        break;
      }
    }
    // An overflowing part becomes 0 instead of wrapping to an unrelated number. An empty part is 0
    // too: "1..2" gives 1, 0, 2.
    out.push_back(overflow ? 0 : n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  std::size_t n = std::max(va.size(), vb.size());
  // Running to the longer length makes "1.2" equal to "1.2.0" but lower than "1.2.1".
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < va.size() ? va[i] : 0;
    std::uint64_t y = i < vb.size() ? vb[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

bool is_valid_version_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  if (text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '_' || c == '-';
  });
}

}  // namespace ozo
