/*
 * Holds the rules and wordings behind the profile's forms and lists, with no state: each result
 * depends on the arguments alone. The form checks return the first problem as the message to show,
 * and nullopt covers an untouched form as well as a good one. Shortened texts are cut at code
 * points found by offset_of_char, so a multi-byte character is not split.
 */
#include "account/profile_texts.h"

#include <algorithm>
#include <charconv>

#include "core/utf8_text.h"

namespace ozo {

namespace {

// Byte offset of the start of character `n` (or the size when there are
// fewer); a byte that starts no valid sequence counts as one character, as
// count_code_points counts it.
std::size_t offset_of_char(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // For "яb", whose first letter takes 2 bytes, n = 1 gives 2, and n = 5 stops at the size, 3.
  for (std::size_t c = 0; c < n && i < text.size(); ++c) i += decode_utf8_char(text, i).length;
  return i;
}

}  // namespace

std::optional<std::string> check_email_input(std::string_view input) {
  const std::string_view t = trim_unicode(input);
  if (t.empty()) return std::nullopt;
  // The signs may stand in any order: "a.b@c" with its 5 bytes passes, "a@.b" with 4 does not.
  if (t.find('@') != std::string_view::npos && t.find('.') != std::string_view::npos && t.size() > 4)
    return std::nullopt;
  return "Похоже на некорректный email";
}

std::optional<std::string> check_password_change(std::string_view current, std::string_view new_password,
                                                 std::string_view repeat) {
  if (current.empty()) {
    if (new_password.empty() && repeat.empty()) return std::nullopt;
    return "Введите текущий пароль";
  }
  // Length comes before match and difference, so "abc" typed twice gets the length message. 8 and
  // 256 characters themselves pass.
  const std::size_t n = count_code_points(new_password);
  if (n < 8) return "Новый пароль должен быть не короче 8 символов";
  if (n > 256) return "Новый пароль слишком длинный (макс. 256 символов)";
  if (repeat != new_password) return "Пароли не совпадают";
  if (new_password == current) return "Новый пароль должен отличаться от старого";
  return std::nullopt;
}

std::int64_t topup_amount(std::string_view custom_input, std::int32_t chip) {
  const std::string_view t = trim_unicode(custom_input);
  if (t.empty()) {
    // A chip of -1, left by an edited custom field, clamps to 0 and gives 100 once that field is
    // blank again; 9 clamps to 3 and gives 1000.
    const auto i = static_cast<std::size_t>(std::clamp<std::int32_t>(chip, 0, static_cast<std::int32_t>(kTopupChips.size()) - 1));
    return kTopupChips[i];
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The number must use up the whole text: "12a" stops after 12 and gives 0, as does a value too
  // large for 64 bits. A minus is read, so "-5" gives -5.
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return value;
}

std::optional<std::string> topup_amount_problem(std::int64_t amount) {
  // Tested first because topup_amount returns 0 for unreadable text; 1 to 49 get the minimum
  // message instead.
  if (amount < 1) return "Введите сумму больше нуля";
  if (amount < kTopupMinimum) return "Минимум — 50 руб";
  if (amount > kTopupMaximum) return "Максимум — 100 000 руб за один платёж";
  return std::nullopt;
}

std::string digits_only(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string reason_label(std::string_view reason) {
  if (reason == "topup" || reason == "topup_yookassa") return "Пополнение";
  if (reason == "refund" || reason == "refund_yookassa" || reason == "refund_yookassa_partial") return "Возврат";
  if (reason == "purchase") return "Покупка";
  if (reason == "admin_grant") return "Начислено администратором";
  if (reason == "admin_revoke") return "Списано администратором";
  return std::string(reason);
}

std::string session_kind_label(std::string_view kind) {
  if (kind == "admin") return "Админ-сессия";
  if (kind == "client") return "Клиент";
  if (kind == "launcher") return "Лаунчер";
  if (kind == "web") return "Веб-портал";
  if (kind.empty()) return "Сессия";
  return std::string(kind);
}

std::string short_session_id(std::string_view id) {
  const std::size_t n = count_code_points(id);
  if (n <= 16) return std::string(id);
  // From 17 characters on, the kept ends (8 + 6) cannot overlap. An id of 20 shows 15 characters,
  // the ellipsis standing for the middle 6.
  std::string out(id.substr(0, offset_of_char(id, 8)));
  out += "…";
  out += id.substr(offset_of_char(id, n - 6));
  return out;
}

std::string ellipsize_end(std::string_view text, std::size_t max_chars) {
  // Without this, max_chars - 1 would wrap around at 0. A longer text then becomes the ellipsis
  // alone.
  if (max_chars == 0) max_chars = 1;
  if (count_code_points(text) <= max_chars) return std::string(text);
  std::string out(text.substr(0, offset_of_char(text, max_chars - 1)));
  out += "…";
  return out;
}

std::string hours_text(std::int64_t seconds) {
  // to_chars ignores the process locale, which may write a decimal comma.
  char buf[48];
  // The largest 64-bit input gives 16 digits before the point, so the buffer has room for it.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(seconds) / 3600.0,
                                 std::chars_format::fixed, 1);
  return ec == std::errc() ? std::string(buf, end) : std::string("0.0");
}

}  // namespace ozo
