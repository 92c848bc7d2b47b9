/*
 * Exercises the HTTP client over real connections to a fake server: deadlines, cancellation, what
 * is sent, what comes back, redirects and broken connections. A typical test registers an answer
 * under a method and path, builds a client with make_client, sends a request made by get, and
 * reads the body as a separate step. Failures arrive as values carrying an ErrorKind, and which
 * step reports them matters: a late head fails send, while a stalled, oversized or cut body fails
 * the later read. The server's request log shows what really went out, including that refused
 * requests sent nothing more.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_backend.h"
#include "support/system_traits.h"

namespace ozo::http {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;
using Steady = std::chrono::steady_clock;

// Throws instead of asserting, because GoogleTest's fatal assertions need a function that returns
// void. By default the framework reports the exception as a failure of the running test, so
// callers can use the client unchecked.
Client make_client(ClientOptions options = {}) {
  auto c = Client::create(std::move(options));
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

// Fills in just the URL. The tests rely on the remaining defaults meaning a GET without body or
// token, and change single fields afterwards.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Gives repeatable binary data, zero bytes included, so text handling that stops at a NUL shows
// up. The i / 7 term keeps the pattern from repeating every 256 bytes: s[0] is 0 but s[256] is 36,
// so a lost or swapped block changes the content.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Uses the steady clock, so a change of the system time during a test cannot distort the
// measurement.
auto ms_since(Steady::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0).count();
}

// Slashes are stripped from the end of the base, and the path is appended as given, so it has to
// bring its own leading slash. No scheme is required: the base "h" gives "h/x".
TEST(HttpUrl, JoinRemovesEveryTrailingSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  } cases[] = {
      {"http://h", "/api/health", "http://h/api/health"},
      {"http://h//", "/api/health", "http://h/api/health"},
      {"http://h/base/", "/x", "http://h/base/x"},
      {"h", "/x", "h/x"},
      {"", "/x", "/x"},
      {"///", "/x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_url(c.base, c.path), c.want) << c.base;
}

// A code without a registered phrase still gives printable text: for 299 the number is followed by
// a placeholder.
TEST(HttpStatus, TextIsCodeAndCanonicalPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(reason_phrase(599), "");
}

// ---- deadlines ----

TEST(HttpDeadline, HeadLaterThanRequestTimeoutIsTimeout) {
  FakeBackend be;
  Answer a = Answer::text(200, "late");
  // Ten times the 300 ms window, so the deadline has to end the wait inside send, before there is
  // a response to return.
  a.head_delay = 3s;
  be.route("GET", "/slow", a);
  auto client = make_client({.request_timeout = 300ms});
  auto t0 = Steady::now();
  auto r = client.send(get(be.base_url() + "/slow"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_NE(r.error().text().find("Timeout was reached"), std::string::npos) << r.error().text();
  // Below the server's 3 s delay, so a client that waited for the answer and then called it late
  // would fail here.
  EXPECT_LT(ms_since(t0), 2000);
}

// The head and 10 of 100 bytes arrive at once, so send succeeds and the timeout belongs to the
// body read. Stall, window and upper bound are multiplied by the same factor, which keeps their
// proportions on slow builds: 400 against 3000, with 2000 as the bound.
TEST(HttpDeadline, BodyStalledLongerThanOneWindowFailsTheBodyRead) {
  FakeBackend be;
  Answer a = Answer::bytes(200, pattern_bytes(100));
  a.stall_after = 10;
  a.body_stall = 3s * test::kTimeScale;
  be.route("GET", "/stall", a);
  auto client = make_client({.request_timeout = 400ms * test::kTimeScale});
  auto t0 = Steady::now();
  auto r = client.send(get(be.base_url() + "/stall"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status(), 200);
  auto body = r->text();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ErrorKind::Timeout);
  EXPECT_LT(ms_since(t0), 2000 * test::kTimeScale);
}

TEST(HttpDeadline, BodyGetsAFreshWindowAfterTheHead) {
  // Head and body each take most of a window; together they exceed one.
  FakeBackend be;
  Answer a = Answer::bytes(200, pattern_bytes(1000));
  // 450 + 450 = 900 exceeds the 800 window, while neither part does alone. One timer shared by
  // head and body would fail this test.
  a.head_delay = 450ms * test::kTimeScale;
  a.stall_after = 500;
  a.body_stall = 450ms * test::kTimeScale;
  be.route("GET", "/slowish", a);
  auto client = make_client({.request_timeout = 800ms * test::kTimeScale});
  auto r = client.send(get(be.base_url() + "/slowish"));
  ASSERT_TRUE(r) << r.error().text();
  auto body = r->text();
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, pattern_bytes(1000));
}

TEST(HttpDeadline, TricklingBodyEndsWithinOneWholeWindow) {
  // Every byte arrives well inside the window; the body as a whole does not.
  FakeBackend be;
  Answer a = Answer::bytes(200, pattern_bytes(20));
  // 20 bytes at 150 each take about 3000, five times the 600 window. A timer restarted by each
  // arriving byte would never fire, since the gaps are only 150.
  a.trickle = 150ms * test::kTimeScale;
  be.route("GET", "/trickle", a);
  const auto window = 600ms * test::kTimeScale;
  auto client = make_client({.request_timeout = window});
  struct Case {
    const char* how;
    std::function<HttpResult<void>(Response&)> read;
  } cases[] = {
      {"text", [](Response& r) -> HttpResult<void> {
         auto body = r.text();
         if (!body) return std::unexpected(body.error());
         return {};
       }},
      {"read", [window](Response& r) -> HttpResult<void> {
         // A caller reading in pieces bounds the whole body itself.
         r.set_body_deadline(Steady::now() + window);
         char buf[64];
         for (;;) {
           auto n = r.read(buf);
           if (!n) return std::unexpected(n.error());
           // Zero bytes means the end of the body. Getting here would be reported as success and
           // fail the test, because the deadline should strike first.
           if (*n == 0) return {};
         }
       }},
  };
  for (const auto& c : cases) {
    auto r = client.send(get(be.base_url() + "/trickle"));
    ASSERT_TRUE(r) << c.how;
    // Started after send has returned, so the bound covers the body read alone.
    auto t0 = Steady::now();
    auto body = c.read(*r);
    ASSERT_FALSE(body) << c.how;
    EXPECT_EQ(body.error().kind, ErrorKind::Timeout) << c.how;
    EXPECT_LT(ms_since(t0), 1500 * test::kTimeScale) << c.how;
  }
}

// The head takes 500 ms and the 12 bytes about 12 * 80 = 960 ms, together 1460 ms. Without a total
// both parts fit their 3000 ms windows; with 1000 ms the head still arrives, which is why send
// succeeds in both cases, and the body runs out of time.
TEST(HttpDeadline, TotalTimeOutBoundsHeadAndBodyTogether) {
  // A slow head, then a trickling body: each inside the 3 s windows, the two
  // together well past a 1 s total.
  FakeBackend be;
  Answer a = Answer::bytes(200, pattern_bytes(12));
  a.head_delay = 500ms;
  a.trickle = 80ms;
  be.route("GET", "/slow", a);
  struct Case {
    std::optional<std::chrono::milliseconds> total;
    bool ok;
  } cases[] = {{std::nullopt, true}, {1000ms, false}};
  for (const auto& c : cases) {
    auto client = make_client({.request_timeout = 3000ms, .total_timeout = c.total});
    auto r = client.send(get(be.base_url() + "/slow"));
    ASSERT_TRUE(r) << r.error().text();
    auto body = r->text();
    ASSERT_EQ(body.has_value(), c.ok) << (body ? "" : body.error().text());
    if (c.ok) EXPECT_EQ(*body, pattern_bytes(12));
    else EXPECT_EQ(body.error().kind, ErrorKind::Timeout) << body.error().text();
  }
}

TEST(HttpDeadline, HeadIsReturnedWithoutReadingTheBody) {
  FakeBackend be;
  Answer a = Answer::bytes(204, "");
  be.route("POST", "/nobody", a);
  Answer big = Answer::bytes(200, pattern_bytes(1000));
  big.body_stall = 5s;  // nothing of the body arrives for a long time
  be.route("GET", "/big", big);
  auto client = make_client({.request_timeout = 2s});
  auto t0 = Steady::now();
  {
    // The inner scope destroys the response with its body unread, and the time check after it
    // includes that destruction. Draining the body on destruction would wait for the 5 s stall.
    auto r = client.send(get(be.base_url() + "/big"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status(), 200);
    EXPECT_TRUE(r->success());
  }  // dropped unread
  // Also below the 2 s request timeout, so a send that waited for the body until its deadline
  // would be noticed too.
  EXPECT_LT(ms_since(t0), 1500);
  Request post = get(be.base_url() + "/nobody");
  post.method = Method::Post;
  // The same client has to stay usable after a response was dropped halfway.
  auto r = client.send(post);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status(), 204);
}

// The head is due after 5 s and the timeout after 10 s, so an end within 2 s can come only from
// the flag set at 200 ms. The caller owns the flag, which must outlive the call to send.
TEST(HttpCancel, StopFlagEndsTheWaitForTheHead) {
  FakeBackend be;
  Answer a = Answer::text(200, "x");
  a.head_delay = 5s;
  be.route("GET", "/slow", a);
  auto client = make_client({.request_timeout = 10s});
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  auto t0 = Steady::now();
  auto r = client.send(get(be.base_url() + "/slow"), &stop);
  // Join before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  setter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  EXPECT_LT(ms_since(t0), 2000);
}

// ---- what goes out ----

TEST(HttpRequest, UserAgentPresentOrAbsent) {
  FakeBackend be;
  be.route("GET", "/ua", Answer::text(200, "ok"));
  {
    auto r = make_client({.user_agent = "ozo-test/1.0"}).send(get(be.base_url() + "/ua"));
    ASSERT_TRUE(r) << r.error().text();
  }
  {
    auto r = make_client({}).send(get(be.base_url() + "/ua"));
    ASSERT_TRUE(r) << r.error().text();
  }
  // The requests were sent one after the other, so the first entry belongs to the client with a
  // user agent and the second to the one without.
  auto log = be.requests_to("/ua");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("User-Agent"), "ozo-test/1.0");
  EXPECT_EQ(log[1].header("User-Agent"), std::nullopt);
}

TEST(HttpRequest, BearerTokenHeaderAndNoHeaderInjection) {
  FakeBackend be;
  be.route("GET", "/me", Answer::text(200, "ok"));
  auto client = make_client();
  Request r = get(be.base_url() + "/me");
  r.bearer_token = "abc.DEF-123";
  ASSERT_TRUE(client.send(r));
  auto log = be.requests_to("/me");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer abc.DEF-123");

  // Carriage return, line feed and NUL could end a header line early, so such values are refused
  // before sending. The explicit length 5 keeps the embedded NUL, at which a plain C string would
  // stop.
  for (const std::string& bad : {std::string("tok\r\nX-Evil: 1"), std::string("tok\0x", 5), std::string("tok\nx")}) {
    r.bearer_token = bad;
    auto res = client.send(r);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, ErrorKind::InvalidRequest);
  }
  // With the token removed, the refusal has to come from the check on caller-supplied headers.
  r.bearer_token.reset();
  r.headers = {{"X-Thing", "a\r\nX-Evil: 1"}};
  EXPECT_FALSE(client.send(r));
  EXPECT_EQ(be.requests_to("/me").size(), 1u);  // nothing else went out
}

TEST(HttpRequest, JsonBodyIsCompactInInsertionOrder) {
  FakeBackend be;
  be.route("POST", "/j", Answer::status_only(204));
  Request r = get(be.base_url() + "/j");
  r.method = Method::Post;
  // The ordered variant keeps insertion order; plain nlohmann::json sorts its keys and would put
  // "n" first.
  nlohmann::ordered_json body;
  body["username"] = "Иван \"x\"";
  body["password"] = " p w ";
  body["n"] = 3;
  r.body = body;
  auto res = make_client().send(r);
  ASSERT_TRUE(res) << res.error().text();
  auto log = be.requests_to("/j");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, "{\"username\":\"Иван \\\"x\\\"\",\"password\":\" p w \",\"n\":3}");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");

  // The bytes FF FE are not valid UTF-8, so the value cannot be serialized as JSON. That must come
  // back as an InvalidRequest error from send instead of an exception, with nothing sent.
  r.body = nlohmann::ordered_json{{"bad", std::string("\xff\xfe")}};
  auto bad = make_client().send(r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::InvalidRequest);
  EXPECT_EQ(be.requests_to("/j").size(), 1u);
}

TEST(HttpRequest, MethodsAndBodies) {
  FakeBackend be;
  // Each route answers with its own method name, so the response body also shows which route was
  // hit.
  for (const char* m : {"POST", "PUT", "PATCH", "DELETE"}) be.route(m, "/m", Answer::text(200, m));
  auto client = make_client();
  struct Case {
    Method method;
    Body body;
    const char* want_method;
    // Null marks the body with an embedded NUL, which a C string cannot express; the comparison
    // below then uses the three bytes a, NUL, b.
    const char* want_body;
    std::optional<std::string> want_type;
  } cases[] = {
      {Method::Post, {}, "POST", "", std::nullopt},
      {Method::Put, RawBody{"application/octet-stream", std::string("a\0b", 3)}, "PUT", nullptr, "application/octet-stream"},
      {Method::Patch, RawBody{"text/plain", "patch"}, "PATCH", "patch", "text/plain"},
      {Method::Delete, {}, "DELETE", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Clearing the log lets each case demand exactly one recorded request.
    be.clear_log();
    Request r = get(be.base_url() + "/m");
    r.method = c.method;
    r.body = c.body;
    auto res = client.send(r);
    ASSERT_TRUE(res) << res.error().text();
    auto text = res->text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.want_method);
    auto log = be.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.want_method);
    EXPECT_EQ(log[0].body, c.want_body ? std::string(c.want_body) : std::string("a\0b", 3));
    EXPECT_EQ(log[0].header("Content-Type"), c.want_type) << c.want_method;
    // An Expect header would ask the server for a 100 Continue before the body is sent, which can
    // delay the upload.
    EXPECT_EQ(log[0].header("Expect"), std::nullopt);
  }
}

TEST(HttpRequest, MultipartPartsArrive) {
  FakeBackend be;
  be.route("POST", "/up", Answer::status_only(200));
  Request r = get(be.base_url() + "/up");
  r.method = Method::Post;
  // The first part has no filename, the second does. Its data ends in a NUL counted by the
  // explicit length: 5 + 1 + 5 + 1 = 12 bytes, all of which must arrive.
  r.body = std::vector<MultipartPart>{
      {"meta", std::nullopt, "application/json", "{\"a\":1}"},
      {"file", "log.txt", "text/plain", std::string("line1\nline2\0", 12)},
  };
  auto res = make_client().send(r);
  ASSERT_TRUE(res) << res.error().text();
  auto log = be.requests_to("/up");
  ASSERT_EQ(log.size(), 1u);
  // Assert the pointer first, because the next lines dereference it.
  ASSERT_NE(log[0].part("meta"), nullptr);
  EXPECT_EQ(log[0].part("meta")->data, "{\"a\":1}");
  EXPECT_EQ(log[0].part("meta")->content_type, "application/json");
  ASSERT_NE(log[0].part("file"), nullptr);
  EXPECT_EQ(log[0].part("file")->filename, "log.txt");
  EXPECT_EQ(log[0].part("file")->data, std::string("line1\nline2\0", 12));
}

// ---- what comes back ----

TEST(HttpResponse, HeadersCaseInsensitiveAndHeadHasNoBody) {
  FakeBackend be;
  Answer a = Answer::bytes(200, pattern_bytes(321));
  a.headers = {{"X-Custom", "v1"}};
  be.route("HEAD", "/h", a);
  auto client = make_client({.max_body_bytes = 100});  // the declared length is not a body here
  Request head = get(be.base_url() + "/h");
  head.method = Method::Head;
  auto r = client.send(head);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->header("x-custom"), "v1");
  EXPECT_EQ(r->header("CONTENT-LENGTH"), "321");
  // A response to HEAD carries the length a GET would have, but no body. Reading must succeed at
  // once, neither waiting for 321 bytes nor failing on the cap of 100.
  auto body = r->text();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "");
  EXPECT_EQ(be.count("HEAD", "/h"), 1u);
}

TEST(HttpResponse, LargeBodyPulledInPiecesMatches) {
  FakeBackend be;
  // 80 full buffers of 65536 bytes and 17 more, so the size is no multiple of the buffer.
  const std::string data = pattern_bytes(5 * 1024 * 1024 + 17);
  be.route("GET", "/blob", Answer::bytes(200, data));
  auto client = make_client({.request_timeout = 10s});
  auto r = client.send(get(be.base_url() + "/blob"));
  ASSERT_TRUE(r) << r.error().text();
  std::string got;
  std::vector<char> buf(65536);
  for (;;) {
    auto n = r->read(buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    // A read may fill less than the buffer, so append only the count it reported.
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got.size(), data.size());
  // Compared as a boolean so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(got == data);
}

// The sink's return value steers the transfer: true asks for more, false stops it. A full run
// returns the number of bytes delivered, while a stop by the sink is an error of kind Aborted.
TEST(HttpResponse, SinkReceivesEverythingOrStopsTheTransfer) {
  FakeBackend be;
  const std::string data = pattern_bytes(3 * 1024 * 1024);
  be.route("GET", "/blob", Answer::bytes(200, data));
  auto client = make_client({.request_timeout = 10s});
  {
    auto r = client.send(get(be.base_url() + "/blob"));
    ASSERT_TRUE(r);
    std::string got;
    auto n = r->stream([&](std::string_view c) {
      got += c;
      return true;
    });
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, data.size());
    EXPECT_TRUE(got == data);
  }
  {
    auto r = client.send(get(be.base_url() + "/blob"));
    ASSERT_TRUE(r);
    std::size_t seen = 0;
    auto n = r->stream([&](std::string_view c) {
      seen += c.size();
      // Turns false with the chunk that brings the total to 100000 or more, far short of the 3 MiB
      // on offer.
      return seen < 100000;
    });
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, ErrorKind::Aborted);
    EXPECT_LT(seen, data.size());
  }
}

// The cap is inclusive: 1000 bytes pass and 1001 fail. The 50000 repeated letters compress to well
// under 1000 bytes, so counting bytes on the wire would let them through. Even where the declared
// length is already too large, send succeeds and the body read reports the error.
TEST(HttpResponse, BodyCapAppliesToDecodedBytes) {
  FakeBackend be;
  // Text is compressed by the server (no usable Content-Length for the
  // decoded size); octet-stream is sent as is with its Content-Length.
  be.route("GET", "/text-ok", Answer::text(200, std::string(1000, 'a')));
  be.route("GET", "/text-over", Answer::text(200, std::string(50000, 'a')));
  be.route("GET", "/bin-ok", Answer::bytes(200, pattern_bytes(1000)));
  be.route("GET", "/bin-over", Answer::bytes(200, pattern_bytes(1001)));
  auto client = make_client({.max_body_bytes = 1000, .decode_content = true});
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {{"/text-ok", true}, {"/text-over", false}, {"/bin-ok", true}, {"/bin-over", false}};
  for (const auto& c : cases) {
    auto r = client.send(get(be.base_url() + c.path));
    ASSERT_TRUE(r) << c.path;
    auto body = r->text();
    EXPECT_EQ(body.has_value(), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_EQ(body.error().kind, ErrorKind::BodyTooLarge) << c.path;
    }
  }
}

TEST(HttpResponse, NoEncodingIsOfferedAndTheBodyArrivesAsSent) {
  FakeBackend be;
  std::string text;
  // 5000 lines of 7 bytes, 35000 in all and highly repetitive, so a server offered compression
  // would have reason to use it.
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i % 10) + "\n";
  be.route("GET", "/t", Answer::text(200, text));
  // The client is a temporary that is gone after this statement, yet the body is read below. A
  // response therefore has to keep alive whatever its transfer needs.
  auto r = make_client().send(get(be.base_url() + "/t"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->header("Content-Encoding").has_value());
  auto body = r->text();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, text);
  auto sent = be.requests_to("/t");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("Accept-Encoding").has_value());
}

TEST(HttpResponse, CallerAcceptEncodingAndRangeGoOutAsGiven) {
  FakeBackend be;
  const std::string data = pattern_bytes(5000);
  be.route("GET", "/f", Answer::bytes(200, data));
  Request r = get(be.base_url() + "/f");
  // An open-ended range from offset 1000 of 5000 bytes leaves 4000. The last position in
  // Content-Range is inclusive, hence 4999.
  r.headers = {{"Accept-Encoding", "identity"}, {"Range", "bytes=1000-"}};
  auto res = make_client().send(r);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status(), 206);
  EXPECT_EQ(res->header("Content-Range"), "bytes 1000-4999/5000");
  auto body = res->text();
  ASSERT_TRUE(body);
  EXPECT_TRUE(*body == data.substr(1000));
  auto sent = be.requests_to("/f");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Accept-Encoding"), "identity");
}

// ---- redirects ----

TEST(HttpRedirect, FollowedWithinLimitOnlyToHttp) {
  FakeBackend be;
  be.route("GET", "/a", Answer::redirect("/b"));
  be.route("GET", "/b", Answer::redirect("/c", 301));
  be.route("GET", "/c", Answer::text(200, "final"));
  be.route("GET", "/ftp", Answer::redirect("ftp://127.0.0.1/x"));
  be.route("GET", "/file", Answer::redirect("file:///etc/passwd"));
  be.route("GET", "/loop", Answer::redirect("/loop"));
  auto client = make_client();

  auto r = client.send(get(be.base_url() + "/a"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status(), 200);
  // Two hops were followed, and the relative Location values were resolved against the server's
  // address.
  EXPECT_EQ(r->final_url(), be.base_url() + "/c");
  EXPECT_EQ(*r->text(), "final");

  for (const char* path : {"/ftp", "/file"}) {
    auto bad = client.send(get(be.base_url() + path));
    ASSERT_FALSE(bad) << path;
    EXPECT_EQ(bad.error().kind, ErrorKind::ProtocolNotAllowed) << bad.error().text();
  }
  // The same rule covers URLs given directly. The upper-case scheme without slashes checks that
  // spelling does not get past it.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "FILE:/etc/passwd"}) {
    auto direct = client.send(get(url));
    ASSERT_FALSE(direct) << url;
    EXPECT_EQ(direct.error().kind, ErrorKind::ProtocolNotAllowed) << url << ": " << direct.error().text();
  }

  auto loop = client.send(get(be.base_url() + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, ErrorKind::TooManyRedirects);
  EXPECT_EQ(be.count("GET", "/loop"), 11u);  // the first request and 10 redirects
}

// ---- transport failures ----

TEST(HttpTransport, CutConnectionDeliversWhatCameThenFails) {
  // The server declares 1000 bytes and closes after 400. text() reports the cut without handing
  // out a partial body, while read() first delivers the 400 bytes and then fails.
  FakeBackend be;
  const std::string data = pattern_bytes(1000);
  Answer a = Answer::bytes(200, data);
  a.cut_after = 400;
  be.route("GET", "/cut", a);
  auto client = make_client({.request_timeout = 5s});
  {
    auto r = client.send(get(be.base_url() + "/cut"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Content-Length"), "1000");
    auto body = r->text();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, ErrorKind::Cut) << body.error().text();
  }
  {
    auto r = client.send(get(be.base_url() + "/cut"));
    ASSERT_TRUE(r);
    std::string got;
    std::vector<char> buf(128);
    // Declared outside the loop because the loop ends on an error as well as on a zero count, and
    // the assertion after it tells the two apart.
    HttpResult<std::size_t> n;
    while ((n = r->read(buf)) && *n > 0) got.append(buf.data(), *n);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, ErrorKind::Cut);
    EXPECT_EQ(got, data.substr(0, 400));
  }
}

// The first URL targets a loopback port where connecting fails; the second uses the reserved
// .invalid domain, which does not resolve. The bound of 4000 ms sits above the 3 s connect timeout
// and below the 5 s request timeout.
TEST(HttpTransport, FailureKinds) {
  auto client = make_client({.connect_timeout = 3s, .request_timeout = 5s});
  struct Case {
    std::string url;
    ErrorKind kind;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x", ErrorKind::Connect},
      {"http://ozo-no-such-host.invalid/x", ErrorKind::NameResolution},
  };
  for (const auto& c : cases) {
    auto t0 = Steady::now();
    auto r = client.send(get(c.url));
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind, c.kind) << r.error().text();
    EXPECT_FALSE(r.error().text().empty());
    EXPECT_LT(ms_since(t0), 4000) << c.url;
  }
}

TEST(HttpClient, OneClientServesManyThreads) {
  FakeBackend be;
  // Echoes the query, so a response handed to the wrong thread is detected by its text.
  be.route("GET", "/n", [](const test::RecordedRequest& r) { return Answer::text(200, "n=" + r.query); }, test::Match::Exact);
  auto client = make_client({.request_timeout = 10s});
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable moves on. The rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string q = std::to_string(t) + "-" + std::to_string(i);
        auto r = client.send(get(be.base_url() + "/n?" + q));
        if (!r) continue;
        auto body = r->text();
        if (body && *body == "n=" + q) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 10 requests each; a failed or mixed-up answer lowers the count.
  EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace ozo::http
