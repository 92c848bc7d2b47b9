#include "core/user_error.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utf8_text.h"

namespace ozo {
namespace {

std::string message_quietly(std::string_view text, std::string_view body = {}) {
  ::testing::internal::CaptureStderr();
  std::string m = user_error_message(text, body);
  ::testing::internal::GetCapturedStderr();
  return m;
}

TEST(UserErrorMessage, MapsStatusesAndKeywords) {
  const std::string network = "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз.";
  const std::string timeout = "Превышено время ожидания. Проверьте интернет и попробуйте ещё раз.";
  const std::string dns = "Не удалось определить адрес сервера. Похоже на проблему с DNS у провайдера.";
  const std::string tls = "Ошибка TLS-сертификата. Проверьте, что время на компьютере правильное.";
  const std::string refused = "Не удалось подключиться к серверу. Возможно, нет интернета или соединение блокируется.";
  const std::string expired = "Сессия истекла — войдите снова";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"HTTP 401 (auth)", expired},
      {"HTTP 400 (auth)", "Проверьте введённые данные"},
      {"403 Forbidden: {\"error\":\"nope\"}", "Недостаточно прав для этого действия"},
      {"404", "Не найдено"},
      {"HTTP 409", "Конфликт: запись уже существует"},
      {"422 Unprocessable", "Сервер не принял данные — проверьте поля"},
      {"HTTP 429 (auth)", "Слишком много попыток — подождите минуту"},
      {"HTTP 500", "Сервис временно недоступен"},
      {"HTTP 599", "Сервис временно недоступен"},
      {"HTTP 418", "Ошибка сервера (код 418)"},
      {"ok 200 but failed", "Ошибка сервера (код 200)"},
      {"connect to 192.168.0.10 failed", "Ошибка сервера (код 192)"},
      {"runs 099 then 700 then 502", "Сервис временно недоступен"},
      {"error 1234 and 12", network},
      {"os error 10061: connection refused", refused},
      {"ПРЕВЫШЕНО ВРЕМЯ ожидания", timeout},
      {"operation timed out", timeout},
      {"dns lookup timed out", timeout},
      {"Could not resolve host: example.invalid", dns},
      {"TLS handshake failed; connection reset", tls},
      {"SSL certificate problem", tls},
      {"Invalid Token", expired},
      {"Unauthorized", expired},
      {"timed out after 403", "Недостаточно прав для этого действия"},
      {"something odd", network},
      {"", network},
  };
  for (const auto& c : cases) EXPECT_EQ(message_quietly(c.text), c.expected) << c.text;
}

TEST(UserErrorMessage, DiagnosticLineTrimsBothTextsAndDropsABlankBody) {
  struct Case {
    std::string text, body, line;
  } cases[] = {
      {"  403 Forbidden: {\"error\":\"x\"}\n", "\t{\"error\":\"x\"} \n",
       "[error-ux] 403 Forbidden: {\"error\":\"x\"}; raw body (диагностика): {\"error\":\"x\"}\n"},
      {"HTTP 500", " \n\u00A0", "[error-ux] HTTP 500\n"},
      {"", "", "[error-ux] \n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    user_error_message(c.text, c.body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST(Utf8Text, CountsTrimsAndLowers) {
  EXPECT_EQ(count_code_points("abc"), 3u);
  EXPECT_EQ(count_code_points("абв"), 3u);
  EXPECT_EQ(count_code_points("a\xff" "b"), 3u);  // a stray byte counts as one
  EXPECT_EQ(count_code_points("😀"), 1u);
  EXPECT_EQ(trim_unicode("\u3000\u00A0 x y\t\u2009"), "x y");
  EXPECT_EQ(trim_unicode(" \u00A0 "), "");
  EXPECT_EQ(lower_unicode("ПРЕВЫШЕНО Время ЁЖ"), "превышено время ёж");
  EXPECT_EQ(lower_unicode("TLS ÀÉ Ω"), "tls àé ω");
  EXPECT_EQ(lower_unicode("A\xffZ"), "a\xffz");
}

TEST(Utf8Text, CappedBodyKeepsWholeCharacters) {
  EXPECT_EQ(capped_body(std::string(512, 'x')), std::string(512, 'x'));
  EXPECT_EQ(capped_body(std::string(513, 'x')), std::string(512, 'x') + "…");
  // 'я' is two bytes: the 256th one would end at byte 512, the cut must not split the 257th.
  std::string cyrillic;
  for (int i = 0; i < 300; ++i) cyrillic += "я";
  std::string kept;
  for (int i = 0; i < 256; ++i) kept += "я";
  EXPECT_EQ(capped_body(cyrillic), kept + "…");
  EXPECT_EQ(capped_body("x" + cyrillic), "x" + kept.substr(0, 510) + "…");
}

}  // namespace
}  // namespace ozo
