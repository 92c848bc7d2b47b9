// The profile screen's state, kept in the App and touched only on the UI
// thread, apart from the four fetch states that the fetch threads fill in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/account_records.h"
#include "account/fetch_state.h"
#include "account/profile_requests.h"
#include "core/channel.h"

namespace ozo {

enum class ProfileTab : std::uint8_t { Overview = 0, Stats, Wallet, Security, Skins, Achievements };

struct ProfileTabInfo {
  ProfileTab tab;
  std::string_view key;    // part of the tab's widget and animation ids
  std::string_view label;  // shown on the tab
  float width;             // max(96, 28 + 7.6 × characters of the label)
};

inline constexpr std::array<ProfileTabInfo, 6> kProfileTabs{{
    {ProfileTab::Overview, "overview", "Профиль", 96.0f},
    {ProfileTab::Stats, "stats", "Статистика", 104.0f},
    {ProfileTab::Wallet, "wallet", "Пирры", 96.0f},
    {ProfileTab::Security, "security", "Безопасность", 119.2f},
    {ProfileTab::Skins, "skins", "Скин", 96.0f},
    {ProfileTab::Achievements, "achievements", "Достижения", 104.0f},
}};

// The status line of one profile request. Busy is set by the form that
// starts the request; Done and Failed when its outcome is applied. A Failed
// text is already the user's message.
struct FormStatus {
  enum class Kind : std::uint8_t { Idle, Busy, Done, Failed };
  Kind kind = Kind::Idle;
  std::string text;

  static FormStatus busy(std::string t) { return {Kind::Busy, std::move(t)}; }
  static FormStatus done(std::string t) { return {Kind::Done, std::move(t)}; }
  static FormStatus failed(std::string t) { return {Kind::Failed, std::move(t)}; }
  bool is_busy() const { return kind == Kind::Busy; }
  bool operator==(const FormStatus&) const = default;
};

struct ProfileUiState {
  FormStatus email_status;
  Receiver<FormOutcome> email_result;
  FormStatus password_status;
  Receiver<FormOutcome> password_result;
  FormStatus revoke_status;
  Receiver<FormOutcome> revoke_result;
  bool revoke_busy = false;

  std::string email_input;
  std::string password_current;
  std::string password_new;
  std::string password_repeat;

  std::string topup_amount_input;  // ASCII digits only
  std::int32_t topup_chip = 0;     // -1 once the custom field was edited

  std::optional<std::string> toast;
  bool toast_is_error = false;
  double toast_shown_at = 0.0;  // GUI input time

  SharedFetchState<AccountMe> account_state = make_fetch_state<AccountMe>();
  SharedFetchState<AccountStats> stats_state = make_fetch_state<AccountStats>();
  SharedFetchState<AccountSessions> sessions_state = make_fetch_state<AccountSessions>();
  SharedFetchState<HistoryResp> history_state = make_fetch_state<HistoryResp>();

  ProfileTab tab = ProfileTab::Overview;
  double tab_switched_at = 0.0;  // GUI input time of the last switch
};

// How long a toast stays, its fade-in and its fade-out.
inline constexpr double kToastSeconds = 3.5;

}  // namespace ozo
