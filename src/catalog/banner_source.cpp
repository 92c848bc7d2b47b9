/*
 * Works out the address and keys of an instance's banner picture. The preview's address is tried
 * first, then the instance's own banner, and either may be a web address or relative to the base.
 */
#include "catalog/banner_source.h"

#include <utility>

#include "core/web_url.h"

namespace ozo {

namespace {

// Percent-encodes a pack path for a URL, keeping its "/" separators.
std::optional<std::string> encode_pack_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  // The <= lets the empty piece after a final "/" be visited, so "a/b/" comes out as "a/b/".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view comp = path.substr(start, end - start);
    // Whole components are compared, so "a..b" passes while "x/../y" is refused.
    if (comp == "..") return std::nullopt;
    for (unsigned char c : comp)
      if (c == 0 || c == '\\') return std::nullopt;
    out += percent_encode(comp);
    if (end == path.size()) break;
    out += '/';
    start = end + 1;
  }
  return out;
}

std::string_view strip_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

}  // namespace

std::string join_base_address(std::string_view base, std::string_view relative) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += '/';
  out += strip_leading_slashes(relative);
  return out;
}

std::optional<PictureSource> banner_source(std::string_view base, const InstanceInfo& instance,
                                           std::string_view preview_banner_url, std::int64_t preview_updated_at,
                                           std::string_view key_prefix) {
  const std::string family = std::string(key_prefix) + "-" + instance.id;
  if (!preview_banner_url.empty()) {
    std::string url = is_web_url(preview_banner_url) ? std::string(preview_banner_url)
                                                              : join_base_address(base, preview_banner_url);
    // The update time gives a changed picture a new key in the same family: prefix "banner", id
    // "abc" and time 7 make "banner-abc-v7" in "banner-abc".
    return PictureSource{std::move(url), family + "-v" + std::to_string(preview_updated_at), family};
  }
  if (!instance.banner || instance.banner->empty()) return std::nullopt;
  const std::string& banner = *instance.banner;
  if (is_web_url(banner)) return PictureSource{banner, family + "-" + banner, family};
  auto path = encode_pack_path(strip_leading_slashes(banner));
  // A banner of only slashes is stripped to empty text, which encodes without failing and is
  // turned away here.
  if (!path || path->empty()) return std::nullopt;
  // The path is already encoded, as instance_api_path needs, because it encodes only the id.
  auto api = instance_api_path(instance.id, "/files/" + *path);
  if (!api) return std::nullopt;
  return PictureSource{join_base_address(base, *api), family + "-" + banner, family};
}

}  // namespace ozo
