/*
 * Performs a friend action as one HTTP call and turns each outcome into an ActionResult.
 * start_friend_action packs the sending end of a new channel into a job for a worker thread and
 * returns the receiving end. The worker runs perform_friend_action, which takes its method, path
 * and success text from route_of.
 */
#include "social/friend_actions.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "backend/api.h"
#include "core/http.h"
#include "core/thread.h"
#include "core/utf8_text.h"

namespace ozo {

namespace {

struct Route {
  http::Method method;
  std::string path;
  std::string success_text;
};

// Accept with id 7 gives POST /api/friends/accept/7. Request has no id in its path; its name
// travels in the JSON body.
Route route_of(const FriendAction& a) {
  const std::string id = std::to_string(a.id);
  switch (a.kind) {
    case FriendAction::Kind::Request: return {http::Method::Post, "/api/friends/request", "Заявка отправлена: " + a.name};
    case FriendAction::Kind::Accept: return {http::Method::Post, "/api/friends/accept/" + id, "Заявка принята"};
    case FriendAction::Kind::Reject: return {http::Method::Post, "/api/friends/reject/" + id, "Заявка отклонена"};
    case FriendAction::Kind::Remove: return {http::Method::Delete, "/api/friends/" + id, "Удалён из друзей"};
  }
  return {};
}

// The leading true marks an error. Status stays 0 when no HTTP answer came, as with a client or
// transport error.
SocialUpdate::ActionResult failure(std::string text, int status = 0) { return {true, std::move(text), status}; }

}  // namespace

SocialUpdate::ActionResult perform_friend_action(std::string_view base_url, std::string_view token,
                                                 const FriendAction& action) {
  auto client = http_client();
  if (!client) return failure(client.error().text());
  Route route = route_of(action);
  http::Request request;
  request.method = route.method;
  request.url = http::join_url(base_url, route.path);
  request.bearer_token = std::string(token);
  if (action.kind == FriendAction::Kind::Request) {
    nlohmann::ordered_json body;
    body["username"] = action.name;
    request.body = std::move(body);
  }
  auto response = client->send(request);
  if (!response) return failure(response.error().text());
  const int status = response->status();
  // Success carries status 0 too, so the flag tells the outcomes apart, not the status.
  if (http::is_success(status)) return {false, std::move(route.success_text), 0};
  std::string text = "HTTP " + std::to_string(status);
  if (action.kind == FriendAction::Kind::Request) {
    auto body = response->text();
    text += ": " + (body ? capped_body(*body) : std::string());
  }
  return failure(std::move(text), status);
}

void friend_action_thread(FriendActionJob job) {
  // The result goes out before the repaint request, so it is already in the channel when the
  // repaint is asked for.
  job.tx.send(perform_friend_action(job.base_url, job.token, job.action));
  if (job.repaint) job.repaint->request();
}

Receiver<SocialUpdate> start_friend_action(std::string base_url, std::string token, FriendAction action,
                                           RepaintHandle repaint) {
  auto [tx, rx] = channel<SocialUpdate>();
  FriendActionJob job{std::move(tx), std::move(base_url), std::move(token), std::move(action), std::move(repaint)};
  (void)spawn_named("", [job = std::move(job)]() mutable { friend_action_thread(std::move(job)); });
  // A structured binding is not moved implicitly on return, so the std::move is needed.
  return std::move(rx);
}

}  // namespace ozo
