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

}  // namespace
}  // namespace ozo
