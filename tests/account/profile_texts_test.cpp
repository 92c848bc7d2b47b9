/*
 * Checks the texts and small input rules of the profile page through tables of input and expected
 * result. The validators return no message when the input is acceptable, or the sentence to show.
 * Many inputs are Cyrillic on purpose: a letter takes two bytes in UTF-8, so a rule that counts
 * the wrong unit gives a different answer.
 */
#include <gtest/gtest.h>

#include "account/profile_texts.h"

#include "support/text_files.h"

namespace ozo {
namespace {

using test::repeat;

TEST(ProfileTexts, EmailCheck) {
  const std::optional<std::string> bad = "Похоже на некорректный email";
  struct Case {
    const char* input;
    std::optional<std::string> message;
  } cases[] = {
      {"", std::nullopt},       {"   ", std::nullopt}, {"a@b.c", std::nullopt}, {"  a@b.c  ", std::nullopt},
      {"a@b.", bad},            {"abcde", bad},        {"ab.cd", bad},          {"ab@cd", bad},
      {"я@б.р", std::nullopt},  // more than 4 bytes, fewer characters
  };
  for (const auto& c : cases) EXPECT_EQ(check_email_input(c.input), c.message) << c.input;
}

TEST(ProfileTexts, PasswordCheckCountsCharacters) {
  const std::string eight_cyr = "пароль12";  // 8 characters, 14 bytes
  // Counted in bytes this would reach the minimum of 8, so its refusal shows that characters are
  // counted.
  const std::string four_cyr = "абвг";       // 4 characters, 8 bytes
  // The rows also fix the order of the checks: current password, length, repetition, then
  // sameness. In the last row the new password equals the old one, yet the mismatch is what gets
  // reported.
  struct Case {
    std::string current, next, repeat;
    std::optional<std::string> message;
  } cases[] = {
      {"", "", "", std::nullopt},
      {"", "", "x", "Введите текущий пароль"},
      {"", "newpassword", "newpassword", "Введите текущий пароль"},
      {"old", "", "", "Новый пароль должен быть не короче 8 символов"},
      {"old", "1234567", "1234567", "Новый пароль должен быть не короче 8 символов"},
      {"old", four_cyr, four_cyr, "Новый пароль должен быть не короче 8 символов"},
      {"old", eight_cyr, eight_cyr, std::nullopt},
      {"old", repeat("я", 256), repeat("я", 256), std::nullopt},
      {"old", repeat("a", 257), repeat("a", 257), "Новый пароль слишком длинный (макс. 256 символов)"},
      {"old", "newpassword", "newpassw0rd", "Пароли не совпадают"},
      {"samepassword", "samepassword", "samepassword", "Новый пароль должен отличаться от старого"},
      {"samepassword", "samepassword", "other", "Пароли не совпадают"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_password_change(c.current, c.next, c.repeat), c.message) << c.current << "/" << c.next;
}

TEST(ProfileTexts, TopupAmountRules) {
  // With empty text the chip index decides: 3 gives 1000, 9 is past the end and gives 1000 as
  // well, and -1 falls back to 100. The limits 50 and 100000 are themselves allowed. A number too
  // long for 64 bits becomes 0 and gets the message for zero.
  struct Case {
    const char* input;
    std::int32_t chip;
    std::int64_t amount;
    std::optional<std::string> problem;
  } cases[] = {
      {"", 0, 100, std::nullopt},
      {"", 3, 1000, std::nullopt},
      {"", -1, 100, std::nullopt},  // the custom text was cleared: the first chip
      {"", 9, 1000, std::nullopt},
      {" 750 ", -1, 750, std::nullopt},
      {"0", -1, 0, "Введите сумму больше нуля"},
      {"49", -1, 49, "Минимум — 50 руб"},
      {"50", -1, 50, std::nullopt},
      {"100000", -1, 100000, std::nullopt},
      {"100001", -1, 100001, "Максимум — 100 000 руб за один платёж"},
      {"1234567890123456789012345", -1, 0, "Введите сумму больше нуля"},
  };
  for (const auto& c : cases) {
    const std::int64_t a = topup_amount(c.input, c.chip);
    EXPECT_EQ(a, c.amount) << c.input;
    EXPECT_EQ(topup_amount_problem(a), c.problem) << c.input;
  }
  EXPECT_EQ(digits_only("75a0"), "750");
  // The first two characters are Arabic-Indic digits and are dropped along with the space.
  EXPECT_EQ(digits_only("١٢ 3"), "3") << "ASCII digits only";
}

TEST(ProfileTexts, Labels) {
  struct Case {
    const char* code;
    const char* label;
  } reasons[] = {
      {"topup", "Пополнение"},       {"topup_yookassa", "Пополнение"},
      {"refund", "Возврат"},         {"refund_yookassa", "Возврат"},
      {"refund_yookassa_partial", "Возврат"}, {"purchase", "Покупка"},
      {"admin_grant", "Начислено администратором"}, {"admin_revoke", "Списано администратором"},
      {"Topup", "Topup"},           {"bonus", "bonus"},
  };
  // Matching is case-sensitive, and a code without a label is shown as it is: "Topup" stays
  // "Topup".
  for (const auto& c : reasons) EXPECT_EQ(reason_label(c.code), c.label) << c.code;

  // An empty kind has a general label of its own instead of showing as nothing.
  Case kinds[] = {{"web", "Веб-портал"}, {"admin", "Админ-сессия"}, {"client", "Клиент"},
                  {"launcher", "Лаунчер"}, {"", "Сессия"},          {"Launcher", "Launcher"}};
  for (const auto& c : kinds) EXPECT_EQ(session_kind_label(c.code), c.label) << c.code;
}

TEST(ProfileTexts, ShortSessionIdAndEllipsis) {
  EXPECT_EQ(short_session_id(""), "");
  EXPECT_EQ(short_session_id("0123456789abcdef"), "0123456789abcdef");
  // 16 characters are kept whole. From 17 on, the first 8 and the last 6 remain around the
  // ellipsis.
  EXPECT_EQ(short_session_id("0123456789abcdefg"), "01234567…bcdefg");
  EXPECT_EQ(short_session_id("абвгдежзийклмнопр"), "абвгдежз…лмнопр") << "characters, not bytes";

  const std::string cyr22 = repeat("ж", 22);
  EXPECT_EQ(ellipsize_end(cyr22, 22), cyr22);
  // The ellipsis counts towards the limit: 23 letters cut to 22 leave 21 letters and the sign.
  EXPECT_EQ(ellipsize_end(cyr22 + "ж", 22), repeat("ж", 21) + "…");
  EXPECT_EQ(ellipsize_end(repeat("a", 49), 48), repeat("a", 47) + "…");

  EXPECT_EQ(hours_text(45000), "12.5");
  // 3599 / 3600 is 0.9997, which rounds to 1.0 at one decimal; cutting off the digits would give
  // 0.9.
  EXPECT_EQ(hours_text(3599), "1.0");
  EXPECT_EQ(hours_text(0), "0.0");
  EXPECT_EQ(hours_text(-5400), "-1.5");
}

}  // namespace
}  // namespace ozo
