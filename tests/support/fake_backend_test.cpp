// The fake backend is a test tool; these cases pin the behaviours other tests
// rely on (sequences, HEAD, Range, faults, the request as sent).
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include "core/http.h"

namespace ozo::test {
namespace {

// Sends one request through a client that is created once and shared by all calls. The 5 second
// limit makes a hanging server a failed result instead of a stuck test.
http::HttpResult<http::Response> call(const FakeBackend& be, std::string method, std::string path,
                                      http::Headers headers = {}) {
  static auto client = *http::Client::create({.request_timeout = std::chrono::seconds(5)});
  http::Request r;
  // Any name other than HEAD or POST goes out as GET.
  r.method = method == "HEAD" ? http::Method::Head : method == "POST" ? http::Method::Post : http::Method::Get;
  r.url = be.base_url() + path;
  r.headers = std::move(headers);
  return client.send(r);
}

TEST(FakeBackend, SequencesRepeatTheirLastAnswerAndMatchKinds) {
  FakeBackend be;
  be.route("POST", "/retry", {Answer::text(500, "a"), Answer::text(200, "b")});
  be.route("GET", "/files/", Answer::text(200, "prefix"), Match::Prefix);
  be.route("GET", R"(/n/\d+)", Answer::text(200, "regex"), Match::Regex);
  // Also matched by the "/files/" prefix above; it wins only because it is added later.
  be.route("GET", "/files/special", Answer::text(200, "newest wins"));
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"POST", "/retry", 500, "a"},       {"POST", "/retry", 200, "b"},     {"POST", "/retry", 200, "b"},
      {"GET", "/files/x/y", 200, "prefix"}, {"GET", "/n/42", 200, "regex"}, {"GET", "/n/4x", 404, "no route"},
      {"GET", "/files/special", 200, "newest wins"}, {"GET", "/retry", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    auto r = call(be, c.method, c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status(), c.status) << c.path;
    EXPECT_EQ(*r->text(), c.body) << c.path;
  }
  // The GET to "/retry" that got 405 is in the log as well but has another method, so the count
  // stays at 3.
  EXPECT_EQ(be.count("POST", "/retry"), 3u);
}

TEST(FakeBackend, RangeServedUnlessIgnored) {
  FakeBackend be;
  be.route("GET", "/f", Answer::bytes(200, "0123456789"));
  Answer whole = Answer::bytes(200, "0123456789");
  whole.ignore_range = true;
  be.route("GET", "/g", whole);
  struct Case {
    const char* path;
    const char* range;
    int status;
    const char* body;
    // nullopt means the header must be absent, as for a 200 that ignores the range.
    std::optional<std::string> content_range;
  } cases[] = {
      {"/f", "bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"/f", "bytes=2-3", 206, "23", "bytes 2-3/10"},
      {"/f", "bytes=10-", 416, "", "bytes */10"},
      {"/g", "bytes=4-", 200, "0123456789", std::nullopt},
  };
  for (const auto& c : cases) {
    // Asking for identity keeps the body uncompressed, so the offsets refer to the ten digits
    // themselves. The case "bytes=10-" starts one past the last offset, 9, and so expects a 416.
    auto r = call(be, "GET", c.path, {{"Range", c.range}, {"Accept-Encoding", "identity"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), c.status) << c.range;
    EXPECT_EQ(*r->text(), c.body) << c.range;
    EXPECT_EQ(r->header("Content-Range"), c.content_range) << c.range;
  }
}

TEST(FakeBackend, HeadOnlyWhereARouteAllowsItAndWrongBytesKeepLength) {
  FakeBackend be;
  // The explicit length is needed because the literal starts with a NUL, at which a plain C string
  // would end.
  Answer a = Answer::bytes(200, std::string("\x00\x01\xff", 3));
  a.wrong_bytes = true;
  be.route("GET", "/w", a);
  be.route("HEAD", "/h", Answer::bytes(200, "abc"));
  struct Case {
    const char* path;
    // "/w" has only a GET route and so refuses HEAD with 405, whereas "/none" has no route of any
    // method.
    int status;
  } cases[] = {{"/w", 405}, {"/h", 200}, {"/none", 404}};
  for (const auto& c : cases) {
    auto head = call(be, "HEAD", c.path);
    ASSERT_TRUE(head) << c.path;
    EXPECT_EQ(head->status(), c.status) << c.path;
    // Refused requests must be logged too, so each path shows exactly one HEAD.
    EXPECT_EQ(be.count("HEAD", c.path), 1u) << c.path;
  }
  auto r = call(be, "GET", "/w");
  ASSERT_TRUE(r);
  // Each byte is inverted: 00 to ff, 01 to fe, ff to 00, with the length still 3.
  EXPECT_EQ(*r->text(), std::string("\xff\xfe\x00", 3));
}

TEST(FakeBackend, RecordsTheTargetAsSentAndPartsInOrder) {
  FakeBackend be;
  be.route("GET", "/f/a%20b", Answer::text(200, "encoded"));
  be.route("POST", "/up", Answer::status_only(204));
  auto enc = call(be, "GET", "/f/a%20b?x=%2F");
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->status(), 200);
  // Decoded once this is "/f/a%20b", the text of the route's pattern, so a backend that decoded
  // before matching would wrongly answer 200.
  auto decoded = call(be, "GET", "/f/a%2520b");  // another encoding of another path
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->status(), 404);
  auto got = be.requests_to("/f/a%20b");
  // The lookup leaves out the query and must not pick up the "%2520" request, hence exactly one.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/f/a%20b?x=%2F");
  EXPECT_EQ(got[0].query, "x=%2F");

  static auto client = *http::Client::create({.request_timeout = std::chrono::seconds(5)});
  http::Request up;
  up.method = http::Method::Post;
  up.url = be.base_url() + "/up";
  // The names are deliberately out of alphabetical order, so storage that sorted the parts by name
  // would fail the checks below.
  up.body = std::vector<http::MultipartPart>{{"zeta", std::nullopt, "", "1"},
                                             {"alpha", std::string("a.png"), "image/png", std::string("\x89PNG", 4)},
                                             {"mid", std::nullopt, "", "3"}};
  auto res = client.send(up);
  ASSERT_TRUE(res) << res.error().text();
  auto posts = be.requests_to("/up");
  ASSERT_EQ(posts.size(), 1u);
  // An ASSERT, because the lines below index three parts and must not run with fewer.
  ASSERT_EQ(posts[0].parts.size(), 3u);
  EXPECT_EQ(posts[0].parts[0].name, "zeta");
  EXPECT_EQ(posts[0].parts[1].name, "alpha");
  EXPECT_EQ(posts[0].parts[1].filename, "a.png");
  EXPECT_EQ(posts[0].parts[1].content_type, "image/png");
  EXPECT_EQ(posts[0].parts[1].data, std::string("\x89PNG", 4));
  EXPECT_EQ(posts[0].parts[2].data, "3");
}

}  // namespace
}  // namespace ozo::test
