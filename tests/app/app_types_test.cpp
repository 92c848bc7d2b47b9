/*
 * Checks the play phase as a plain value: the Russian word that stands for a phase, the bar fill
 * worked out from byte counts, and how assignment swaps one alternative for another while an
 * earlier copy stays untouched.
 */
#include "app/app_types.h"

#include <gtest/gtest.h>

namespace ozo {
namespace {

TEST(PlayPhase, EachPhaseHasItsWord) {
  const std::pair<PlayPhase, std::string_view> cases[] = {
      {PlayPhase::Ready{}, "Готов"},
      {PlayPhase::Connecting{"Подключение к серверу…"}, "Подключение"},
      {PlayPhase::Downloading{}, "Скачивание"},
      {PlayPhase::Verifying{}, "Проверка"},
      {PlayPhase::Launching{}, "Запуск"},
      {PlayPhase::Playing{4242}, "Играет"},
      {PlayPhase::Error{"нет сети"}, "Ошибка"},
  };
  for (const auto& [phase, word] : cases) EXPECT_EQ(play_phase_word(phase), word);
}

TEST(PlayPhase, DownloadBarFill) {
  struct Case {
    std::uint64_t done, total;
    float fill;
  };
  // A total of 0 gives 0 even with 50 bytes done, so nothing is divided by zero, and 150 of 100 is
  // held at 1.
  const Case cases[] = {{0, 0, 0.0f}, {50, 0, 0.0f}, {0, 100, 0.0f}, {25, 100, 0.25f}, {100, 100, 1.0f}, {150, 100, 1.0f}};
  for (const auto& c : cases) {
    SyncProgress p;
    p.bytes_done = c.done;
    p.bytes_total = c.total;
    EXPECT_FLOAT_EQ(download_fill(p), c.fill) << c.done << "/" << c.total;
  }
}

TEST(PlayPhase, ANewPhaseReplacesTheOldOneWhole) {
  SyncProgress p;
  p.current_file = "mods/a.jar";
  p.bytes_total = 10;
  PlayPhase phase = PlayPhase::Downloading{p};
  PlayPhase copy = phase;
  EXPECT_EQ(copy, phase);
  phase = PlayPhase::Error{"сбой"};
  ASSERT_TRUE(std::holds_alternative<PlayPhase::Error>(phase));
  EXPECT_EQ(std::get<PlayPhase::Error>(phase).text, "сбой");
  // The copy kept its own snapshot.
  EXPECT_EQ(std::get<PlayPhase::Downloading>(copy).progress.current_file, "mods/a.jar");
  // The lambda is compiled for every alternative, so if constexpr reads pid only where that field
  // exists. The explicit return type makes both returns agree, since a bare 0 would be deduced as
  // int.
  auto pid = std::visit([](const auto& v) -> std::uint32_t {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, PlayPhase::Playing>) return v.pid;
    return 0;
  }, PlayPhase(PlayPhase::Playing{77}));
  EXPECT_EQ(pid, 77u);
}

}  // namespace
}  // namespace ozo
