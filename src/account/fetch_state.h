// The shared outcome of one kind of profile fetch: the UI thread reads it
// while drawing, the scheduler marks it loading, and the fetch thread stores
// its result once at its end. Each sits behind its own mutex, held only for
// one copy or one write, never across a request.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/user_error.h"

namespace ozo {

// A failed account request: the text the Parts define ("{status}: {body}",
// the client's message, "parse: …") and the HTTP status when the backend
// answered (0 when it did not).
struct RequestFailure {
  std::string text;
  int http_status = 0;
  bool operator==(const RequestFailure&) const = default;
};

template <class T>
using RequestResult = std::expected<T, RequestFailure>;

template <class T>
struct FetchState {
  std::optional<T> data;                     // the last success
  std::optional<std::string> error;          // the last failure, cleared by a success
  std::optional<std::string> error_message;  // its user text, mapped once when stored
  std::optional<MonoTime> fetched_at;        // end of the last fetch; none: never, or stale
  bool loading = false;
};

template <class T>
struct FetchHolder {
  mutable std::mutex mu;
  FetchState<T> state;
};

template <class T>
using SharedFetchState = std::shared_ptr<FetchHolder<T>>;

template <class T>
SharedFetchState<T> make_fetch_state() {
  return std::make_shared<FetchHolder<T>>();
}

// What a 404 answer means for a kind of record.
enum class NotFoundRule {
  Failure,     // an error like any other (the history)
  KeepData,    // no data yet: the error is cleared, the record kept (the account)
  StoreEmpty,  // an empty record, no error (statistics and sessions)
};

template <class T>
FetchState<T> snapshot(const SharedFetchState<T>& holder) {
  std::lock_guard lock(holder->mu);
  return holder->state;
}

// Under the lock: when no fetch runs and the last one ended at least
// `interval` ago (or never, or was marked stale), marks the state loading and
// returns true: the caller starts the fetch thread.
template <class T>
bool begin_fetch_if_due(const SharedFetchState<T>& holder, MonoTime now, std::chrono::seconds interval) {
  std::lock_guard lock(holder->mu);
  FetchState<T>& s = holder->state;
  if (s.loading) return false;
  if (s.fetched_at && now - *s.fetched_at < interval) return false;
  s.loading = true;
  return true;
}

// Makes the record due again on the next scheduler pass. A fetch running now
// sets fetched_at when it ends, which wins.
template <class T>
void mark_stale(const SharedFetchState<T>& holder) {
  std::lock_guard lock(holder->mu);
  holder->state.fetched_at.reset();
}

template <class T>
void store_fetch_outcome(const SharedFetchState<T>& holder, MonoTime now, RequestResult<T> outcome,
                         NotFoundRule not_found) {
  // The user text is made outside the lock: it writes a diagnostic line.
  std::optional<std::string> message;
  const bool is_404 = !outcome && outcome.error().http_status == 404;
  if (!outcome && !(is_404 && not_found != NotFoundRule::Failure))
    message = user_error_message(outcome.error().text, "");
  std::lock_guard lock(holder->mu);
  FetchState<T>& s = holder->state;
  s.loading = false;
  s.fetched_at = now;
  if (outcome) {
    s.data = std::move(*outcome);
    s.error.reset();
    s.error_message.reset();
  } else if (is_404 && not_found == NotFoundRule::KeepData) {
    s.error.reset();
    s.error_message.reset();
  } else if (is_404 && not_found == NotFoundRule::StoreEmpty) {
    s.data = T{};
    s.error.reset();
    s.error_message.reset();
  } else {
    s.error = std::move(outcome.error().text);
    s.error_message = std::move(message);
  }
}

}  // namespace ozo
