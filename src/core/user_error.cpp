#include "core/user_error.h"

#include <cstdio>
#include <optional>

#include "core/utf8_text.h"

namespace ozo {
namespace {

// The first maximal run of exactly three ASCII digits whose value is a
// plausible HTTP status.
std::optional<int> find_status(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i - start != 3) continue;
    int value = (text[start] - '0') * 100 + (text[start + 1] - '0') * 10 + (text[start + 2] - '0');
    if (value >= 100 && value <= 599) return value;
  }
  return std::nullopt;
}

std::string message_for_status(int status) {
  switch (status) {
    case 400: return "Проверьте введённые данные";
    case 401: return "Сессия истекла — войдите снова";
    case 403: return "Недостаточно прав для этого действия";
    case 404: return "Не найдено";
    case 409: return "Конфликт: запись уже существует";
    case 422: return "Сервер не принял данные — проверьте поля";
    case 429: return "Слишком много попыток — подождите минуту";
    default: break;
  }
  if (status >= 500) return "Сервис временно недоступен";
  return "Ошибка сервера (код " + std::to_string(status) + ")";
}

struct KeywordGroup {
  std::initializer_list<std::string_view> keywords;
  std::string_view message;
};

std::string message_for_words(std::string_view error_text) {
  static const KeywordGroup kGroups[] = {
      {{"timeout", "timed out", "превышено время"},
       "Превышено время ожидания. Проверьте интернет и попробуйте ещё раз."},
      {{"dns", "name resolution", "resolve"},
       "Не удалось определить адрес сервера. Похоже на проблему с DNS у провайдера."},
      {{"certificate", "tls", "ssl"}, "Ошибка TLS-сертификата. Проверьте, что время на компьютере правильное."},
      {{"refused", "connect"},
       "Не удалось подключиться к серверу. Возможно, нет интернета или соединение блокируется."},
      {{"invalid token", "unauthorized"}, "Сессия истекла — войдите снова"},
  };
  std::string lower = lower_unicode(error_text);
  for (const auto& group : kGroups)
    for (std::string_view word : group.keywords)
      if (lower.find(word) != std::string::npos) return std::string(group.message);
  return "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз.";
}

void diagnostic_line(std::string_view error_text, std::string_view raw_body) {
  std::string_view text = trim_unicode(error_text);
  std::string_view body = trim_unicode(raw_body);
  std::string line = "[error-ux] ";
  line += text;
  if (!body.empty()) {
    line += "; raw body (диагностика): ";
    line += body;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string user_error_message(std::string_view error_text, std::string_view raw_body) {
  diagnostic_line(error_text, raw_body);
  if (auto status = find_status(error_text)) return message_for_status(*status);
  return message_for_words(error_text);
}

std::string user_error_message(int http_status, std::string_view error_text, std::string_view raw_body) {
  diagnostic_line(error_text, raw_body);
  if (http_status >= 100 && http_status <= 599) return message_for_status(http_status);
  return message_for_words(error_text);
}

std::string user_error_message(const Error& error, std::string_view raw_body) {
  return user_error_message(error.http_status(), error.text(), raw_body);
}

}  // namespace ozo
