// The screen shown once the backend has banned the player's device: a card
// with the reason and one button that closes the launcher.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

namespace ozo::ui {

struct AccessDeniedResult {
  // "Закрыть лаунчер" was clicked: the caller ends the process at once with
  // exit code 0 (end_process_now), saving and cleaning up nothing.
  bool close_clicked = false;
};

// One frame over `area` (the whole window).
AccessDeniedResult access_denied_screen(std::string_view reason, const ImRect& area);

// The reason as the card shows it: on one line (line breaks and other
// control characters become blanks), more than 100 characters cut to the
// first 100 and "…".
std::string ban_reason_line(std::string_view reason);

inline constexpr std::string_view kAccessDeniedTitle = "Доступ запрещён";
inline constexpr std::string_view kAccessDeniedMessage = "Ваше железо заблокировано на платформе OZO.";
inline constexpr std::string_view kAccessDeniedReasonLabel = "Причина:";
inline constexpr std::string_view kAccessDeniedClose = "Закрыть лаунчер";

}  // namespace ozo::ui
