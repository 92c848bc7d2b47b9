// The account requests behind the profile: the three record fetches, the
// currency history, and the three account changes. All block; they run on
// short-lived workers. Texts that carry a reply body keep at most
// kErrorBodyLimit bytes of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "account/account_records.h"
#include "account/fetch_state.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/repaint.h"
#include "core/utf8_text.h"

namespace ozo {

// GET with the bearer token through the account client (5 s to connect, 15 s
// in all). Non-2xx: "{status}: {body}"; no answer: the client's message; a
// 2xx body that cannot be read: "read body: {e}"; a client that cannot be
// built: its own text.
RequestResult<AccountMe> fetch_account_me(std::string_view base_url, std::string_view token);
RequestResult<AccountStats> fetch_account_stats(std::string_view base_url, std::string_view token);
RequestResult<AccountSessions> fetch_account_sessions(std::string_view base_url, std::string_view token);
// GET /api/pirra/history?limit=50. An unreadable body: "parse: {e}".
RequestResult<HistoryResp> fetch_history(std::string_view base_url, std::string_view token);
// Unreadable bodies of the statistics and sessions: "parse: {e}; body={body}".
// The account's body names the e-mail and the device hash and is never put
// into a text: "parse: {e}" with the reader's path only.

// PUT /api/account/profile {"email": …}.
RequestResult<void> update_email(std::string_view base_url, std::string_view token, std::string_view email);
// POST /api/account/password {"current": …, "new": …}.
RequestResult<void> change_password(std::string_view base_url, std::string_view token, std::string_view current,
                                    std::string_view new_password);
// POST /api/account/sessions/revoke-all-others {}.
RequestResult<void> revoke_other_sessions(std::string_view base_url, std::string_view token);

// ---- thread bodies ----

// One record fetch: performs it, stores the outcome in the state (at the
// clock's time) and asks for a repaint. A body that ends early (an
// exception) still stores a failure, so the state never stays loading.
struct FetchJob {
  std::string base_url;
  std::string token;
  std::shared_ptr<Clock> clock;
  RepaintHandle repaint;  // may be empty
};
void me_fetch_thread(FetchJob job, SharedFetchState<AccountMe> state);
void stats_fetch_thread(FetchJob job, SharedFetchState<AccountStats> state);
void sessions_fetch_thread(FetchJob job, SharedFetchState<AccountSessions> state);
void history_fetch_thread(FetchJob job, SharedFetchState<HistoryResp> state);

// Stored when a fetch thread ends without an outcome or cannot start.
inline constexpr std::string_view kFetchInterrupted = "запрос прервался";

// The one message of an account change.
using FormOutcome = RequestResult<void>;

}  // namespace ozo
