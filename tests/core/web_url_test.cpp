#include "core/web_url.h"

#include <gtest/gtest.h>

namespace ozo {
namespace {

TEST(WebUrl, HttpAndHttpsWithAHostInAnyCaseOnly) {
  for (const char* yes : {"http://h/x.png", "https://h", "HTTP://Example.COM/", "HtTpS://cdn/p.png?a=1"})
    EXPECT_TRUE(is_web_url(yes)) << yes;
  for (const char* no : {"", "http://", "https://", "http:///etc/passwd", "file:///etc/passwd", "ftp://h/x.png",
                         "httpx://h", "http:/h", "httpdocs/p.png", "//h/p.png", "/x.png", " http://h"})
    EXPECT_FALSE(is_web_url(no)) << no;
}

TEST(PercentEncode, KeepsUnreservedBytesAndSlashesOnlyWhenAsked) {
  const struct {
    const char* in;
    const char* out;
    const char* with_slashes;
  } cases[] = {
      {"mods/My Mod (1).jar", "mods%2FMy%20Mod%20%281%29.jar", "mods/My%20Mod%20%281%29.jar"},
      {"a~b.c-d_e", "a~b.c-d_e", "a~b.c-d_e"},
      {"caf\xC3\xA9/x", "caf%C3%A9%2Fx", "caf%C3%A9/x"},
      {"a//b/", "a%2F%2Fb%2F", "a//b/"},
      {"100%+?#&=", "100%25%2B%3F%23%26%3D", "100%25%2B%3F%23%26%3D"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
    EXPECT_EQ(percent_encode(c.in, true), c.with_slashes) << c.in;
  }
}

}  // namespace
}  // namespace ozo
