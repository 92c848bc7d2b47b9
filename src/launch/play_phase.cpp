/*
 * Turns the play phase into its label and sync progress into a bar fill.
 */
#include "launch/play_phase.h"

#include <algorithm>
#include <iterator>

namespace ozo {

std::string_view play_phase_word(const PlayPhase& phase) {
  // Indexed by the variant's alternative, so the order must follow PlayPhase; the assertion checks
  // only the count.
  static constexpr std::string_view words[] = {"Готов", "Подключение", "Скачивание", "Проверка",
                                               "Запуск", "Играет",     "Ошибка"};
  static_assert(std::size(words) == std::variant_size_v<PlayPhase::variant>);
  return words[phase.index()];
}

float download_fill(const SyncProgress& progress) {
  if (progress.bytes_total == 0) return 0.0f;
  double fill = static_cast<double>(progress.bytes_done) / static_cast<double>(progress.bytes_total);
  // 150 of 100 bytes gives 1.5, capped to 1.
  return static_cast<float>(std::min(fill, 1.0));
}

}  // namespace ozo
