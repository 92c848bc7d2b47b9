/*
 * Checks how login, registration and session validation turn an HTTP reply or a transport failure
 * into a result for the user. The tests climb in layers: the reply parser and the network error
 * hints first, then blocking requests against a fake server, then the spawned versions that
 * deliver over a channel. Failed replies print diagnostics to standard error, so several tests
 * capture it, both to compare the text and to check that a password doesn't show up there.
 */
#include "backend/auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ozo/deployment.h"
#include "support/fake_backend.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

const std::string kValid = R"({"token":"t1","uuid":"u1","minecraft_username":"Steve","display_username":"Стив"})";

struct Captured {
  std::expected<LoginResponse, std::string> reply;
  std::string err;
};

// Runs the parser with standard error captured, so a row can check both the result and what was
// printed. GoogleTest allows one stderr capture at a time; don't call this inside another capture.
Captured parse(int status, std::string_view body, std::string_view secret = {}) {
  ::testing::internal::CaptureStderr();
  auto r = parse_login_response(static_cast<std::uint16_t>(status), body, secret);
  return {std::move(r), ::testing::internal::GetCapturedStderr()};
}

TEST(ParseLoginResponse, SuccessBodies) {
  struct Case {
    std::string body;
    LoginResponse expected;
  } cases[] = {
      {kValid, {"t1", "u1", "Steve", "Стив"}},
      {R"({"uuid":"u","token":"t","minecraft_username":"m","extra":{"a":[1,null]},"extra":2})", {"t", "u", "m", ""}},
      {R"(["t","u","m"])", {"t", "u", "m", ""}},
      {R"(["t","u","m","d"])", {"t", "u", "m", "d"}},
      {" " + kValid + "\n\t", {"t1", "u1", "Steve", "Стив"}},
  };
  // Objects are read by key, and unknown keys are skipped even when repeated. Arrays are read by
  // position: token, uuid, minecraft_username, then an optional display_username, so ["t","u","m"]
  // gives {t, u, m, ""}.
  for (const auto& c : cases) {
    auto got = parse(200, c.body);
    ASSERT_TRUE(got.reply) << c.body << " -> " << got.reply.error();
    EXPECT_EQ(*got.reply, c.expected) << c.body;
  }
  EXPECT_TRUE(parse(204, kValid).reply);
}

TEST(ParseLoginResponse, BrokenSuccessBodiesNameTheProblem) {
  struct Case {
    std::string body;
    // An empty value is found at position 0 of every text, so such a row checks only the prefix.
    std::string mentions;
  } cases[] = {
      {R"({"token":"t","minecraft_username":"m"})", "uuid"},
      {R"({"token":"t","uuid":"u","minecraft_username":"m","display_username":null})", "display_username"},
      {R"({"token":"t","token":"t","uuid":"u","minecraft_username":"m"})", "duplicate"},
      {R"({"token":"t","uuid":7,"minecraft_username":"m"})", "uuid"},
      {R"(["t","u"])", "minecraft_username"},
      {R"(["t","u","m","d","e"])", ""},
      {R"(["t","u",3])", ""},
      {kValid + "x", ""},
      {"", ""},
      {"<html>ok</html>", ""},
  };
  // The limits of the leniency above: display_username may be missing but not null, a known key
  // may not repeat, and an array needs three or four entries, since two lack minecraft_username
  // and five are refused.
  for (const auto& c : cases) {
    auto got = parse(200, c.body);
    ASSERT_FALSE(got.reply) << c.body;
    EXPECT_TRUE(got.reply.error().starts_with("Bad response JSON: ")) << got.reply.error();
    EXPECT_NE(got.reply.error().find(c.mentions), std::string::npos) << got.reply.error();
  }
}

TEST(ParseLoginResponse, FailureStatuses) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
    std::string stderr_has;
  } cases[] = {
      {401, "<html>\n<b>Unauthorized</b>\n</html>\n", "Неверный логин или пароль",
       "[auth] HTTP 401 от сервера авторизации; body (для диагностики): <html>\n<b>Unauthorized</b>\n</html>\n"},
      {401, R"({"error":"Аккаунт заблокирован"})", "Аккаунт заблокирован", ""},
      {403, R"({"error":"  "})", "Недостаточно прав для этого действия", "[error-ux] HTTP 403 (auth); raw body"},
      {409, R"({"error":" Имя занято "})", " Имя занято ", ""},
      {429, "slow down", "Слишком много попыток — подождите минуту", "[error-ux] HTTP 429 (auth)"},
      {503, "", "Сервис временно недоступен", "[error-ux] HTTP 503 (auth)\n"},
      {500, R"({"error":5})", "Сервис временно недоступен", "[error-ux] HTTP 500 (auth)"},
      {404, R"({"error":"x","error":"y"})", "Не найдено", "[error-ux] HTTP 404 (auth)"},
  };
  // A non-blank string under "error" is shown to the user exactly as sent, outer spaces included,
  // and nothing is printed. When it is blank, not a string, duplicated or absent, the user gets a
  // fixed text for the status and a diagnostic is printed: {"error":5} with 500 gives the same
  // text as an empty 503.
  for (const auto& c : cases) {
    auto got = parse(c.status, c.body);
    ASSERT_FALSE(got.reply);
    EXPECT_EQ(got.reply.error(), c.expected) << c.status << " " << c.body;
    if (c.stderr_has.empty())
      EXPECT_EQ(got.err, "") << c.body;  // the server's own text is shown, nothing printed
    else
      EXPECT_NE(got.err.find(c.stderr_has), std::string::npos) << got.err;
  }
}

TEST(ParseLoginResponse, EchoedSecretIsMaskedInDiagnostics) {
  // The quote makes the raw password differ from its JSON-escaped form, and the body below holds
  // both, so masking only the raw text would leave hunter\"2 in the output.
  const std::string pw = "hunter\"2 секрет";
  for (int status : {401, 500}) {
    std::string body = "you sent password=" + pw + R"( / {"password":"hunter\"2 секрет"})";
    auto got = parse(status, body, pw);
    EXPECT_EQ(got.err.find("hunter"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("password=***"), std::string::npos) << got.err;
  }
}

// Builds an error whose chain reads outermost first. The last entry becomes the root and the
// others are wrapped around it from back to front: {A, B, C} starts as C, then gains B, then A.
// The chain must not be empty, because back() needs an element.
http::HttpError failure(http::ErrorKind kind, std::vector<std::string> chain) {
  Error e(chain.back());
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) e = std::move(e).context(*it);
  return {kind, e};
}

// A Timeout that mentions dns still gets the timeout text, and Other with dns stays generic. For
// Connect the words choose between the DNS, TLS and plain connection hints. The Send text lays the
// chain out as first | second → third; the generic text leaves the part after the bar empty for a
// single entry.
TEST(NetworkErrorHint, ClassifiesByKindThenWords) {
  using K = http::ErrorKind;
  const std::string timeout = "Превышено время ожидания. Проверь интернет / попробуй ещё раз.";
  const std::string tls =
      "Ошибка TLS-сертификата. Проверь что время на компьютере правильное; если не помогло — антивирус может "
      "перехватывать соединения.";
  const std::string connect =
      "Не удалось подключиться к серверу. Возможно интернет недоступен или провайдер блокирует соединение.";
  struct Case {
    http::HttpError error;
    std::string expected;
  } cases[] = {
      {failure(K::Timeout, {"Timeout was reached", "Resolving timed out: dns"}), timeout},
      {failure(K::NameResolution, {"Couldn't resolve host name", "Could not resolve host: x.invalid"}), dns_hint()},
      {failure(K::Connect, {"Couldn't connect", "DNS failure"}), dns_hint()},
      {failure(K::Connect, {"Couldn't connect", "name resolution failed"}), dns_hint()},
      {failure(K::Connect, {"Couldn't connect", "SSL handshake"}), tls},
      {failure(K::Tls, {"SSL peer certificate or SSH remote key was not OK"}), tls},
      {failure(K::Connect, {"Couldn't connect to server", "Failed to connect to 127.0.0.1 port 1"}), connect},
      {failure(K::Send, {"Failed sending data to the peer", "Connection reset", "errno 104"}),
       "Сетевая ошибка: Failed sending data to the peer | Connection reset → errno 104. Возможные причины: "
       "антивирус блокирует, файрвол, или провайдер режет HTTPS."},
      {failure(K::Cut, {"Server returned nothing"}), "Ошибка сети: Server returned nothing | "},
      {failure(K::Other, {"dns"}), "Ошибка сети: dns | "},
  };
  for (const auto& c : cases) EXPECT_EQ(network_error_hint(c.error), c.expected) << c.error.text();
}

TEST(NetworkErrorHint, DnsHintNamesTheDeploymentHostAndResolvers) {
  std::string host(deployment::kDnsHintHost);
  if (host.empty()) host = "127.0.0.1";  // the default backend's host
  EXPECT_EQ(dns_hint(), "Не удалось определить адрес " + host +
                            ". Проблема с DNS у провайдера — попробуй сменить DNS на 1.1.1.1 / 8.8.8.8.");
}

TEST(AuthRequests, SendTheDocumentedRequests) {
  FakeBackend be;
  for (auto path : {"/api/auth/login", "/api/auth/register", "/api/auth/validate"})
    be.route("POST", path, Answer::json(200, kValid));
  // Trailing slashes on the base must not reach the request path, or the routes above wouldn't
  // match.
  const std::string base = be.base_url() + "//";

  auto login = login_request("steve", " p w ", base);
  ASSERT_TRUE(login) << login.error().text;
  EXPECT_EQ(*login, (LoginResponse{"t1", "u1", "Steve", "Стив"}));
  auto reg = register_request("steve", "", "password1", base);
  ASSERT_TRUE(reg) << reg.error().text;
  auto val = validate_session_request(base, "tok-9");
  ASSERT_TRUE(val) << val.error().text;

  auto l = be.requests_to("/api/auth/login");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].body, R"({"username":"steve","password":" p w "})");
  EXPECT_EQ(l[0].header("Content-Type"), "application/json");
  EXPECT_EQ(l[0].header("User-Agent"), "ozo-launcher/0.1.36");
  EXPECT_EQ(l[0].header("Authorization"), std::nullopt);

  auto r = be.requests_to("/api/auth/register");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].body, R"({"username":"steve","email":"","password":"password1"})");
  EXPECT_EQ(r[0].header("Authorization"), std::nullopt);

  auto v = be.requests_to("/api/auth/validate");
  ASSERT_EQ(v.size(), 1u);
  // Validation has no body; the token travels only in the Authorization header, which login and
  // registration leave out.
  EXPECT_EQ(v[0].body, "");
  EXPECT_EQ(v[0].header("Authorization"), "Bearer tok-9");
  EXPECT_EQ(v[0].header("User-Agent"), "ozo-launcher/0.1.36");
  EXPECT_EQ(v[0].method, "POST");
}

TEST(AuthRequests, EachReplyBecomesItsResult) {
  struct Case {
    Answer answer;
    std::string text;  // empty: success expected
    // Kept even when a 200 reply fails to parse, unlike a transport failure, which has no status.
    // Success rows don't check it.
    std::optional<int> status;
  } cases[] = {
      {Answer::text(401, "<html><body>401</body></html>"), "Неверный логин или пароль", 401},
      {Answer::json(403, R"({"error":""})"), "Недостаточно прав для этого действия", 403},
      {Answer::json(409, R"({"error":"Пользователь уже существует"})"), "Пользователь уже существует", 409},
      {Answer::text(429, "Too Many Requests"), "Слишком много попыток — подождите минуту", 429},
      {Answer::text(503, "<html>maintenance</html>"), "Сервис временно недоступен", 503},
      {Answer::json(200, R"({"token":"t","minecraft_username":"m"})"), "Bad response JSON: ", 200},
      {Answer::json(200, R"(["t","u","m"])"), "", std::nullopt},
      {Answer::json(201, kValid), "", std::nullopt},
  };
  for (auto& c : cases) {
    FakeBackend be;
    be.route("POST", "/api/auth/login", c.answer);
    be.route("POST", "/api/auth/validate", c.answer);
    ::testing::internal::CaptureStderr();
    // The same reply goes to both calls, which must agree on the outcome. The printed diagnostics
    // are captured only to keep the test log quiet.
    AuthResult results[] = {login_request("steve", "pw", be.base_url()),
                            validate_session_request(be.base_url(), "tok")};
    ::testing::internal::GetCapturedStderr();
    for (const auto& got : results) {
      if (c.text.empty()) {
        EXPECT_TRUE(got) << c.answer.body << ": " << got.error().text;
        continue;
      }
      ASSERT_FALSE(got) << c.answer.body;
      EXPECT_TRUE(got.error().text.starts_with(c.text)) << got.error().text;
      EXPECT_EQ(got.error().status, c.status);
    }
  }
}

TEST(AuthRequests, OversizedReplyIsNotReadWhole) {
  FakeBackend be;
  // A valid array reply whose token alone fills the limit, so the whole body is kAuthReplyMaxBytes
  // + 12 bytes. Read in full it would parse as a successful login, so the failure below comes from
  // the size limit.
  be.route("POST", "/api/auth/login", Answer::json(200, "[\"" + std::string(kAuthReplyMaxBytes, 'a') + "\",\"u\",\"m\"]"));
  auto got = login_request("steve", "pw", be.base_url());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("Bad response JSON: ")) << got.error().text;
}

TEST(AuthRequests, TransportFailuresGiveTheirHints) {
  FakeBackend be;
  Answer slow = Answer::json(200, kValid);
  slow.head_delay = 2s;
  be.route("POST", "/api/auth/login", slow);
  auto options = auth_client_options();
  // Shorter than the 2 s the server waits before its headers, so the timeout fires first and the
  // test stays quick.
  options.request_timeout = 200ms;

  auto timed_out = login_request("steve", "pw", be.base_url(), options);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text, "Превышено время ожидания. Проверь интернет / попробуй ещё раз.");
  EXPECT_EQ(timed_out.error().status, std::nullopt);

  auto refused = login_request("steve", "pw", "http://127.0.0.1:" + std::to_string(test::closed_port()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "Не удалось подключиться к серверу. Возможно интернет недоступен или провайдер блокирует соединение.");

  // The .invalid domain is reserved for names that don't resolve, so this reaches the name
  // resolution branch without depending on a real host.
  auto unresolved = login_request("steve", "pw", "http://no-such-host.invalid");
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().text, dns_hint());
}

TEST(AuthThreads, DeliverExactlyOneResult) {
  FakeBackend be;
  be.route("POST", "/api/auth/validate", Answer::json(401, R"({"error":"invalid token"})"));
  be.route("POST", "/api/auth/register", Answer::json(200, kValid));
  auto rx = spawn_validate_session(be.base_url(), "tok");
  auto first = rx.recv();
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error(), (AuthFailure{"invalid token", 401}));
  EXPECT_TRUE(first->error().rejected_by_backend());
  EXPECT_FALSE(rx.recv().has_value());  // then the worker is gone

  auto reg = spawn_register("steve", "s@e.x", "password1", be.base_url());
  auto got = reg.recv();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(be.requests_to("/api/auth/register").at(0).body,
            R"({"username":"steve","email":"s@e.x","password":"password1"})");
}

TEST(AuthThreads, PasswordNeverReachesStandardError) {
  FakeBackend be;
  const std::string pw = "Sup3r-Secret!";
  // Both handlers echo the request body, so the password comes back inside the reply. It has no
  // characters that JSON escapes, so the search for pw below also covers the JSON form.
  be.route("POST", "/api/auth/login", [](const test::RecordedRequest& r) { return Answer::text(401, r.body); });
  be.route("POST", "/api/auth/register", [](const test::RecordedRequest& r) { return Answer::text(500, r.body); });
  ::testing::internal::CaptureStderr();
  // recv returns once the result is delivered, and the capture ends soon after, so the worker must
  // print its diagnostic before it sends the result.
  auto a = spawn_login("steve", pw, be.base_url()).recv();
  auto b = spawn_register("steve", "", pw, be.base_url()).recv();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->has_value());
  EXPECT_FALSE(b->has_value());
  // These two checks show the diagnostics were printed at all; without them the last check would
  // pass on silence.
  EXPECT_NE(err.find("[auth] HTTP 401"), std::string::npos) << err;
  EXPECT_NE(err.find("[error-ux] HTTP 500 (auth)"), std::string::npos) << err;
  EXPECT_EQ(err.find(pw), std::string::npos) << err;
}

}  // namespace
}  // namespace ozo
