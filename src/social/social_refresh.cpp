/*
 * Fetches the friends list, incoming requests and balance one after another and passes them on as
 * channel messages. start_social_refresh gives the sending end to a worker thread and the
 * receiving end to its caller. The worker uses the fetch functions, which differ only in path and
 * result type and share get_json.
 */
#include "social/social_refresh.h"

#include <utility>

#include "backend/api.h"
#include "core/http.h"
#include "core/json.h"
#include "core/thread.h"

namespace ozo {

namespace {

// T selects what the JSON is read into. Each step returns its own error at once, so a body is read
// only after a success status, and parsed only when it was read completely.
template <class T>
Result<T> get_json(std::string_view base_url, std::string_view path, std::string_view token) {
  auto client = http_client();
  if (!client) return fail(std::move(client.error()));
  http::Request request;
  request.url = http::join_url(base_url, path);
  request.bearer_token = std::string(token);
  auto response = client->send(request);
  if (!response) return fail(std::move(response.error().error));
  if (!response->success()) return fail("HTTP " + std::to_string(response->status()));
  auto body = response->text();
  if (!body) return fail(std::move(body.error().error));
  auto value = json::read<T>(*body);
  if (!value) return fail(std::move(value.error()).context("parse"));
  // The move keeps the parsed value, often a whole vector, from being copied into the Result.
  return std::move(*value);
}

}  // namespace

Result<std::vector<Friend>> fetch_friends(std::string_view base_url, std::string_view token) {
  return get_json<std::vector<Friend>>(base_url, "/api/friends/list", token);
}

Result<std::vector<FriendRequest>> fetch_friend_requests(std::string_view base_url, std::string_view token) {
  return get_json<std::vector<FriendRequest>>(base_url, "/api/friends/incoming", token);
}

Result<PirraBalance> fetch_pirra_balance(std::string_view base_url, std::string_view token) {
  return get_json<PirraBalance>(base_url, "/api/pirra/balance", token);
}

void social_refresh_worker(SocialRefreshJob job) {
  if (auto friends = fetch_friends(job.base_url, job.token)) {
    job.tx.send(SocialUpdate::Friends{std::move(*friends)});
  } else {
    job.tx.send(SocialUpdate::FriendsFailed{friends.error().text()});
  }
  // A failure here sends nothing, so one refresh delivers between one and three messages; a
  // receiver must not wait for a fixed number.
  if (auto requests = fetch_friend_requests(job.base_url, job.token)) {
    job.tx.send(SocialUpdate::Requests{std::move(*requests)});
  }
  if (auto balance = fetch_pirra_balance(job.base_url, job.token)) {
    job.tx.send(SocialUpdate::Balance{balance->balance});
  }
  // The single repaint request follows the last fetch, so a slow balance call delays it for the
  // friends list as well.
  if (job.repaint) job.repaint->request();
}

Receiver<SocialUpdate> start_social_refresh(std::string base_url, std::string token, RepaintHandle repaint) {
  auto [tx, rx] = channel<SocialUpdate>();
  // The sender moves into the job, so the channel closes when the worker is done with it.
  SocialRefreshJob job{std::move(tx), std::move(base_url), std::move(token), std::move(repaint)};
  (void)spawn_named("ozo-social-refresh", [job = std::move(job)]() mutable { social_refresh_worker(std::move(job)); });
  return std::move(rx);
}

}  // namespace ozo
