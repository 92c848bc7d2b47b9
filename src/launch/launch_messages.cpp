/*
 * Picks the sentence the player sees for a failed launch by matching the start of the failure
 * text, and keeps the technical text in the log. The prefixes are a contract with the code that
 * words the failures: a reworded failure drops to the general sentence at the end. Reporting
 * builds on that choice and logs only what was replaced.
 */
#include "launch/launch_messages.h"

#include <iostream>

#include "sync/sync_messages.h"

namespace ozo {

namespace {

// Only the first byte counts, so a text that opens with a Latin word is replaced even when Russian
// follows.
bool starts_cyrillic(std::string_view s) {
  // U+0400..U+04FF are encoded with a lead byte 0xD0..0xD3.
  return !s.empty() && static_cast<unsigned char>(s[0]) >= 0xD0 && static_cast<unsigned char>(s[0]) <= 0xD3;
}

}  // namespace

std::string launch_failure_user_text(std::string_view failure) {
  if (starts_cyrillic(failure)) return std::string(failure);
  if (failure.starts_with("internal: lost pending manifest"))
    return "Внутренняя ошибка запуска — нажмите «Играть» ещё раз";
  if (failure.starts_with("pack dir missing:"))
    return "Файлы сборки не найдены — нажмите «Играть», лаунчер скачает их заново";
  if (failure.starts_with("create game dir "))
    return "Не удалось создать папку игры. Проверьте права доступа и свободное место на диске.";
  if (failure.starts_with("wait: "))
    return "Лаунчер потерял связь с процессом игры. Игра может продолжать работу.";
  return "Не удалось запустить игру. Подробности — в launcher.log в папке лаунчера.";
}

std::string report_launch_failure(const std::filesystem::path& data_dir, std::string_view failure) {
  std::string shown = launch_failure_user_text(failure);
  // Equal texts mean the player already reads the full failure, so nothing is logged here.
  if (shown != failure) {
    std::cerr << "[error-ux] launch: " << failure << "\n";
    append_launcher_log(data_dir, "launch failed: " + std::string(failure));
    flush_launcher_log();
  }
  return shown;
}

}  // namespace ozo
