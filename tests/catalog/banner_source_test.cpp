/*
 * Checks which picture address and which keys banner_source derives from a backend base address,
 * an instance, a preview address, a timestamp and a key prefix. One table holds the inputs next to
 * the expected result, and a single loop runs it. A preview address that is not empty comes first,
 * then the instance's own banner; when neither gives a usable address the result is empty.
 */
#include "catalog/banner_source.h"

#include <gtest/gtest.h>

namespace ozo {
namespace {

// An instance without a banner (nullopt) and one with an empty banner are separate inputs, and
// both must end in an empty result.
InstanceInfo instance(std::string id, std::optional<std::string> banner) {
  InstanceInfo i;
  i.id = std::move(id);
  i.banner = std::move(banner);
  return i;
}

// The second string of a result changes with the picture: a preview adds "-v" and the timestamp
// ("banner-a-v-3" for -3), an instance banner adds its raw text and ignores the timestamp. The
// third string stays at prefix and id. Escaping touches the address alone, so "my srv" keeps its
// space in both keys.
TEST(BannerSource, PreviewFirstThenInstanceBanner) {
  struct Case {
    const char* what;
    const char* base;
    InstanceInfo inst;
    const char* preview_url;
    std::int64_t updated_at;
    const char* prefix;
    std::optional<PictureSource> want;
  } cases[] = {
      {"absolute preview", "http://b", instance("a", "x.png"), "https://cdn/p.png", 7, "banner-pd",
       PictureSource{"https://cdn/p.png", "banner-pd-a-v7", "banner-pd-a"}},
      {"relative preview, slashes on both sides", "http://b//", instance("a", std::nullopt), "/up/p.png", -3,
       "banner", PictureSource{"http://b/up/p.png", "banner-a-v-3", "banner-a"}},
      {"relative preview gets exactly one slash", "https://host", instance("a", std::nullopt), "x.png", 0, "banner",
       PictureSource{"https://host/x.png", "banner-a-v0", "banner-a"}},
      {"'http' without '://' is relative", "http://b", instance("a", std::nullopt), "httpdocs/p.png", 1, "banner",
       PictureSource{"http://b/httpdocs/p.png", "banner-a-v1", "banner-a"}},
      {"'//host' stays on the backend", "http://b", instance("a", std::nullopt), "//evil/p.png", 1, "banner",
       PictureSource{"http://b/evil/p.png", "banner-a-v1", "banner-a"}},
      {"absolute instance banner", "http://b", instance("a", "http://img/b.png"), "", 9, "banner-pd",
       PictureSource{"http://img/b.png", "banner-pd-a-http://img/b.png", "banner-pd-a"}},
      {"the scheme in any case is absolute", "http://b", instance("a", std::nullopt), "HTTPS://cdn/P.png", 2,
       "banner", PictureSource{"HTTPS://cdn/P.png", "banner-a-v2", "banner-a"}},
      {"relative instance banner is a pack file; key keeps the slash", "http://b/", instance("a", "/art/b.png"), "",
       9, "banner-pd", PictureSource{"http://b/api/launcher/instances/a/files/art/b.png", "banner-pd-a-/art/b.png",
                                     "banner-pd-a"}},
      {"pack path and id are escaped", "http://b", instance("my srv", "art/big b?.png"), "", 0, "banner",
       PictureSource{"http://b/api/launcher/instances/my%20srv/files/art/big%20b%3F.png", "banner-my srv-art/big b?.png",
                     "banner-my srv"}},
      {"climbing pack path", "http://b", instance("a", "../../api/x.png"), "", 0, "banner", std::nullopt},
      {"id that is not plain", "http://b", instance("../a", "b.png"), "", 0, "banner", std::nullopt},
      {"empty banner", "http://b", instance("a", ""), "", 0, "banner", std::nullopt},
      {"neither", "http://b", instance("a", std::nullopt), "", 0, "banner", std::nullopt},
  };
  for (const auto& c : cases) {
    // EXPECT lets later rows run after a mismatch; the streamed text names the row.
    EXPECT_EQ(banner_source(c.base, c.inst, c.preview_url, c.updated_at, c.prefix), c.want) << c.what;
  }
}

}  // namespace
}  // namespace ozo
