// The profile's pure rules and texts: the form checks, the top-up amount,
// the labels of sessions and transactions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ozo {

// Trimmed: empty passes; else it needs "@", "." and more than 4 bytes.
std::optional<std::string> check_email_input(std::string_view input);

// The first problem of a password change, or none (an untouched form has
// none). Lengths count characters, not bytes.
std::optional<std::string> check_password_change(std::string_view current, std::string_view new_password,
                                                 std::string_view repeat);

// The amount chips of the top-up form, in roubles.
inline constexpr std::array<std::int64_t, 4> kTopupChips{100, 300, 500, 1000};
inline constexpr std::int64_t kTopupMinimum = 50;
inline constexpr std::int64_t kTopupMaximum = 100000;

// The custom text when it is not blank (read as a decimal integer; text that
// is not one counts as 0), else the chip at `chip` clamped to the table.
std::int64_t topup_amount(std::string_view custom_input, std::int32_t chip);

// The message for an amount outside 50..100000, or none.
std::optional<std::string> topup_amount_problem(std::int64_t amount);

// Keeps only the ASCII digits of what the player typed.
std::string digits_only(std::string_view text);

// "Пополнение", "Возврат", … for the known reason codes; any other code as is.
std::string reason_label(std::string_view reason);

// "Веб-портал", "Админ-сессия", "Клиент", "Лаунчер", "Сессия" for an empty
// kind; any other kind as is (exact, case-sensitive).
std::string session_kind_label(std::string_view kind);

// The id itself up to 16 characters, else its first 8, "…" and its last 6.
std::string short_session_id(std::string_view id);

// At most `max_chars` characters: the first max_chars − 1 and "…" when longer.
std::string ellipsize_end(std::string_view text, std::size_t max_chars);

// Seconds as hours with one decimal: 45000 gives "12.5".
std::string hours_text(std::int64_t seconds);

}  // namespace ozo
