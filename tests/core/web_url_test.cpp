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

TEST(UrlHostPort, ReadsTheAddressAsLibcurlDoes) {
  const struct {
    const char* url;
    const char* expected;  // "host port", or "" where the address is refused
  } cases[] = {
      {"http://[::1]/", "[::1] 80"},
      {"https://[2001:db8::7]:8443/api", "[2001:db8::7] 8443"},
      {"http://user@host/", "host 80"},
      {"https://user:p%40ss@host:81/x?y#z", "host 81"},
      {"https://api.example.org", "api.example.org 443"},
      {"HTTP://Example.COM:8080", "Example.COM 8080"},
      {"http://h?q=1", "h 80"},
      {"http://h:/", "h 80"},
      {"api.example.org/base", "api.example.org 80"},
      {"127.0.0.1:8765", "127.0.0.1 8765"},
      {"http://h:65536", ""},
      {"http://h:+81", ""},
      {"http://h:x1/", ""},
      {"http://", ""},
      {"http://a b/", ""},
      {"ftp://h/", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = url_host_port(c.url);
    EXPECT_EQ(got ? got->host + " " + std::to_string(got->port) : "", c.expected) << c.url;
  }
}

}  // namespace
}  // namespace ozo
