/*
 * Performs the account HTTP calls and hands their outcomes to the profile screen. Reads go through
 * get_body and fetch_record, which parses the body; changes go through send_json, which looks only
 * at the status. Both meet in exchange, where the client is obtained and a failed call becomes a
 * RequestFailure. The thread bodies wrap a fetch in run_fetch, which stores the outcome in the
 * shared state before it asks for a repaint, so the new frame finds the data. They differ in the
 * fetch they call and in the rule for a not-found answer.
 */
#include "account/profile_requests.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "backend/api.h"
#include "core/http.h"

namespace ozo {

namespace {

// Status 0 marks a failure that is not a non-2xx reply: no client, no answer, an unreadable body
// or a parse error. A real HTTP refusal carries its own code.
RequestFailure transport_failure(const http::HttpError& e) { return RequestFailure{e.text(), 0}; }

// The request and the reply's status check; 2xx gives the body, when
// `read_body` asks for it. A 2xx body that cannot be read (over the cap, past
// the window, cut) is that failure, not an empty body for the reader to
// refuse.
RequestResult<std::string> exchange(const http::Request& request, bool read_body) {
  auto client = api_client();
  if (!client) return std::unexpected(RequestFailure{client.error().text(), 0});
  auto response = client->send(request);
  if (!response) return std::unexpected(transport_failure(response.error()));
  const int status = response->status();
  // Returns before text() is called, so a change the server has accepted does not turn into a
  // failure because its reply body broke off.
  if (response->success() && !read_body) return std::string();
  auto body = response->text();
  // A non-2xx status wins over an unreadable body: the text is then built from an empty body, and
  // the status still reaches the caller.
  if (!response->success())
    return std::unexpected(RequestFailure{std::to_string(status) + ": " + capped_body(body ? *body : ""), status});
  if (!body) return std::unexpected(RequestFailure{"read body: " + body.error().text(), 0});
  return std::move(*body);
}

RequestResult<std::string> get_body(std::string_view base_url, std::string_view path, std::string_view token) {
  http::Request request;
  request.method = http::Method::Get;
  request.url = http::join_url(base_url, path);
  request.bearer_token = std::string(token);
  return exchange(request, true);
}

RequestResult<void> send_json(http::Method method, std::string_view base_url, std::string_view path,
                              std::string_view token, nlohmann::ordered_json body) {
  http::Request request;
  request.method = method;
  request.url = http::join_url(base_url, path);
  request.bearer_token = std::string(token);
  request.body = std::move(body);
  auto done = exchange(request, false);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// Whether a parse failure may quote the reply body. The account and history fetches use Never;
// statistics and sessions use Capped, which adds a shortened copy.
enum class BodyInError { Never, Capped };

// Fetches a body and runs `parse` on it. `parse` may be any callable whose result has
// error().text(), which lets fetch_account_me pass a lambda that cleans its messages.
template <class T, class Parse>
RequestResult<T> fetch_record(std::string_view base_url, std::string_view path, std::string_view token,
                              Parse parse, BodyInError body_in_error) {
  auto body = get_body(base_url, path, token);
  if (!body) return std::unexpected(std::move(body.error()));
  auto record = parse(*body);
  if (!record) {
    std::string text = "parse: " + record.error().text();
    if (body_in_error == BodyInError::Capped) text += "; body=" + capped_body(*body);
    return std::unexpected(RequestFailure{std::move(text), 0});
  }
  return std::move(*record);
}

template <class T, class Fetch>
void run_fetch(FetchJob& job, const SharedFetchState<T>& state, NotFoundRule rule, Fetch fetch) {
  // Declared before the guard, which refers to it, so it is still alive when the guard's
  // destructor reads it.
  bool stored = false;
  struct Guard {
    FetchJob& job;
    const SharedFetchState<T>& state;
    bool& stored;
    ~Guard() {
      if (stored) return;
      // Reached when an exception unwinds run_fetch before an outcome was stored. The caller's
      // rule is not used here: an interruption is a failure for all four records.
      store_fetch_outcome<T>(state, job.clock->now(),
                             std::unexpected(RequestFailure{std::string(kFetchInterrupted), 0}),
                             NotFoundRule::Failure);
      if (job.repaint) job.repaint->request();
    }
  } guard{job, state, stored};
  RequestResult<T> outcome = fetch(job.base_url, job.token);
  store_fetch_outcome<T>(state, job.clock->now(), std::move(outcome), rule);
  // Set only after the store, so an exception from the fetch or from the store still goes through
  // the guard, while one from the repaint cannot overwrite a good outcome.
  stored = true;
  if (job.repaint) job.repaint->request();
}

}  // namespace

RequestResult<AccountMe> fetch_account_me(std::string_view base_url, std::string_view token) {
  // The reader's message may quote a value of the record; keep only where it
  // failed.
  auto parse = [](std::string_view body) -> Result<AccountMe> {
    auto v = json::parse(body);
    if (!v) return std::unexpected(Error("invalid JSON"));
    AccountMe out;
    if (auto st = read_json(*v, out); !st) {
      // With a path P the final text is "parse: invalid value at P"; with an empty path it names
      // just the record.
      const std::string& where = st.error().path();
      return std::unexpected(Error(where.empty() ? "invalid account record" : "invalid value at " + where));
    }
    return out;
  };
  return fetch_record<AccountMe>(base_url, "/api/account/me", token, parse, BodyInError::Never);
}

RequestResult<AccountStats> fetch_account_stats(std::string_view base_url, std::string_view token) {
  return fetch_record<AccountStats>(base_url, "/api/account/stats", token, parse_account_stats, BodyInError::Capped);
}

RequestResult<AccountSessions> fetch_account_sessions(std::string_view base_url, std::string_view token) {
  return fetch_record<AccountSessions>(base_url, "/api/account/sessions", token, parse_account_sessions,
                                       BodyInError::Capped);
}

RequestResult<HistoryResp> fetch_history(std::string_view base_url, std::string_view token) {
  return fetch_record<HistoryResp>(base_url, "/api/pirra/history?limit=50", token, parse_history, BodyInError::Never);
}

RequestResult<void> update_email(std::string_view base_url, std::string_view token, std::string_view email) {
  nlohmann::ordered_json body;
  body["email"] = std::string(email);
  return send_json(http::Method::Put, base_url, "/api/account/profile", token, std::move(body));
}

RequestResult<void> change_password(std::string_view base_url, std::string_view token, std::string_view current,
                                    std::string_view new_password) {
  nlohmann::ordered_json body;
  body["current"] = std::string(current);
  body["new"] = std::string(new_password);
  return send_json(http::Method::Post, base_url, "/api/account/password", token, std::move(body));
}

RequestResult<void> revoke_other_sessions(std::string_view base_url, std::string_view token) {
  // object() gives {}. A default-constructed ordered_json is null and would be sent as "null".
  return send_json(http::Method::Post, base_url, "/api/account/sessions/revoke-all-others", token,
                   nlohmann::ordered_json::object());
}

// The parameters are taken by value, so the thread owns the strings that run_fetch and its guard
// refer to until it returns.
void me_fetch_thread(FetchJob job, SharedFetchState<AccountMe> state) {
  run_fetch(job, state, NotFoundRule::KeepData, fetch_account_me);
}

void stats_fetch_thread(FetchJob job, SharedFetchState<AccountStats> state) {
  run_fetch(job, state, NotFoundRule::StoreEmpty, fetch_account_stats);
}

void sessions_fetch_thread(FetchJob job, SharedFetchState<AccountSessions> state) {
  run_fetch(job, state, NotFoundRule::StoreEmpty, fetch_account_sessions);
}

void history_fetch_thread(FetchJob job, SharedFetchState<HistoryResp> state) {
  run_fetch(job, state, NotFoundRule::Failure, fetch_history);
}

}  // namespace ozo
