/*
 * Feeds tables of bodies and server answers to the skin reader and to the fetch and delete
 * requests, and compares each outcome with a fixed value or error text. The reader runs on strings
 * alone. The requests go over HTTP to a FakeBackend that is new for each row, so its log holds
 * that row's traffic and nothing else. A fetched body that lacks a field the reader needs comes
 * back as a decoding error.
 */
#include "account/skin.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_backend.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

// Its five values are repeated in the SkinInfo literals of ReaderRules and FetchAnswers, so a
// change here has to be made there too.
constexpr const char* kSkinJson =
    R"({"model":"slim","width":64,"height":64,"uploaded_at":1700000123,"url":"/textures/skins/u.png"})";

TEST(SkinInfo, ReaderRules) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    const char* error_part;
  } cases[] = {
      {"plain", kSkinJson, true, ""},
      {"extra key and blanks after",
       R"({"x":[1,{"y":null}],"model":"slim","width":64,"height":64,"uploaded_at":1700000123,"url":"/textures/skins/u.png"}  )"
       "\n",
       true, ""},
      {"no url", R"({"model":"slim","width":64,"height":64,"uploaded_at":1})", false, "missing field `url`"},
      {"width as float", R"({"model":"slim","width":64.0,"height":64,"uploaded_at":1,"url":"u"})", false, "width"},
      {"null model", R"({"model":null,"width":64,"height":64,"uploaded_at":1,"url":"u"})", false, "model"},
      {"repeated key", R"({"model":"a","model":"b","width":64,"height":64,"uploaded_at":1,"url":"u"})", false,
       "duplicate"},
      {"trailing text", R"({"model":"slim","width":64,"height":64,"uploaded_at":1,"url":"u"} x)", false, ""},
      {"array", "[]", false, "struct SkinInfo"},
  };
  for (const auto& c : cases) {
    auto skin = parse_skin_info(c.body);
    EXPECT_EQ(skin.has_value(), c.ok) << c.name;
    // Both conditions are needed: a wrong outcome was already reported by the check above, and
    // reading the value of a failed parse would be undefined.
    if (c.ok && skin) {
      EXPECT_EQ(*skin, (SkinInfo{"slim", 64, 64, 1700000123, "/textures/skins/u.png"})) << c.name;
    }
    if (!c.ok && !skin) {
      EXPECT_NE(skin.error().text().find(c.error_part), std::string::npos) << c.name << ": " << skin.error().text();
    }
  }
}

TEST(SkinRequests, ClientSettings) {
  auto o = skin_client_options();
  EXPECT_EQ(o.request_timeout, 30s);
  EXPECT_FALSE(o.connect_timeout);
  EXPECT_EQ(o.user_agent, "ozo-launcher/0.1.36");
}

TEST(SkinRequests, FetchAnswers) {
  struct Case {
    const char* name;
    Answer answer;
    bool ok;
    // The result has two layers. A 404 is a success that holds no skin, while a 204 is a failure,
    // because its missing body cannot be decoded.
    bool has_skin;
    const char* error_start;
  } cases[] = {
      {"skin", Answer::json(200, kSkinJson), true, true, ""},
      {"no skin", Answer::json(404, R"({"error":"no skin"})"), true, false, ""},
      {"empty 204", Answer::status_only(204), false, false, "decoding response body: "},
      {"2xx without url", Answer::json(200, R"({"model":"slim","width":64,"height":64,"uploaded_at":1})"), false,
       false, "decoding response body: "},
      {"server error", Answer::text(500, "boom"), false, false, "HTTP 500"},
      {"unauthorized", Answer::text(401, "nope"), false, false, "HTTP 401"},
  };
  for (const auto& c : cases) {
    FakeBackend be;
    be.route("GET", "/api/skins/me", c.answer);
    // The two slashes added to the base must not reach the path: the log below is looked up under
    // plain /api/skins/me.
    auto r = fetch_skin_info(be.base_url() + "//", "tok-s");
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? "" : r.error().text());
    if (c.ok) {
      EXPECT_EQ(r->has_value(), c.has_skin) << c.name;
      if (c.has_skin) {
        EXPECT_EQ(**r, (SkinInfo{"slim", 64, 64, 1700000123, "/textures/skins/u.png"}));
      }
    } else {
      EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << c.name << ": " << r.error().text();
      // A status error is the bare code, so the body "boom" of the 500 must not get into it.
      // Decoding errors carry a detail after the prefix, so for them the check above is enough.
      if (std::string_view(c.error_start).starts_with("HTTP")) {
        EXPECT_EQ(r.error().text(), c.error_start) << c.name;
      }
    }
    auto log = be.requests_to("/api/skins/me");
    // One entry means the client neither retries a 500 nor asks again after a body it cannot read.
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-s");
    EXPECT_EQ(log[0].header("User-Agent"), "ozo-launcher/0.1.36");
  }
}

TEST(SkinRequests, DeleteAnswers) {
  struct Case {
    Answer answer;
    // Empty for success. Unlike the fetch, a delete treats 404 as an error, and the 200 with a
    // body that is no JSON shows that the body is not parsed.
    std::optional<std::string> error;
  } cases[] = {
      {Answer::status_only(204), std::nullopt},
      {Answer::text(200, "whatever"), std::nullopt},
      {Answer::json(404, R"({"error":"no skin"})"), "HTTP 404"},
      {Answer::text(500, "boom"), "HTTP 500"},
  };
  for (const auto& c : cases) {
    FakeBackend be;
    be.route("DELETE", "/api/skins/me", c.answer);
    auto r = request_skin_delete(be.base_url() + "/", "tok-d");
    if (c.error) {
      ASSERT_FALSE(r) << c.answer.status;
      EXPECT_EQ(r.error().text(), *c.error);
    } else {
      EXPECT_TRUE(r) << c.answer.status << ": " << r.error().text();
    }
    auto log = be.requests_to("/api/skins/me");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "DELETE");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-d");
    EXPECT_EQ(log[0].header("User-Agent"), "ozo-launcher/0.1.36");
  }
}

TEST(SkinRequests, TransportFailureIsTheClientsError) {
  // There is no HTTP status to report here, so both calls must pass on the text of the connection
  // error itself.
  const std::string base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  auto f = fetch_skin_info(base, "t");
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().text().starts_with("Couldn't connect to server")) << f.error().text();
  auto d = request_skin_delete(base, "t");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().text().starts_with("Couldn't connect to server")) << d.error().text();
}

TEST(SkinRequests, UploadParseErrorText) {
  EXPECT_EQ(skin_parse_error_text(Error("missing field `url`"), "{\"a\":1}").text(),
            "parse: missing field `url`; body={\"a\":1}");
}

}  // namespace
}  // namespace ozo
