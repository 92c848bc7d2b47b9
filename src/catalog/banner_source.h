// Where a project's banner picture comes from: the one rule of the Play
// banner, the home grid and the catalog cards, told apart by the key prefix
// ("banner-pd" on the Play banner, "banner" on the cards).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/instances.h"

namespace ozo {

struct PictureSource {
  std::string url;
  std::string key;     // one version of the picture
  std::string family;  // the picture across its versions: "{prefix}-{id}"
  bool operator==(const PictureSource&) const = default;
};

// The base with every trailing "/" removed, one "/", then `relative` with
// every leading "/" removed.
std::string join_base_address(std::string_view base, std::string_view relative);

// The preview's picture when it has one (key "{prefix}-{id}-v{updated_at}"),
// else the instance's own banner (key "{prefix}-{id}-{banner}"; a relative
// banner is a pack file of the instance under its files path), else none.
// An instance id that is not plain, or a relative banner that climbs out
// with "..", gives none for the instance's banner.
std::optional<PictureSource> banner_source(std::string_view base, const InstanceInfo& instance,
                                           std::string_view preview_banner_url, std::int64_t preview_updated_at,
                                           std::string_view key_prefix);

}  // namespace ozo
