// The four friend actions: send a request by name, accept or reject an
// incoming request, remove a friend. Each is one call on a short-lived worker
// that sends exactly one ActionResult on a channel of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/repaint.h"
#include "social/social_update.h"

namespace ozo {

struct FriendAction {
  enum class Kind { Request, Accept, Reject, Remove };
  Kind kind = Kind::Request;
  std::string name;     // Request: the trimmed name the player typed
  std::int64_t id = 0;  // Accept/Reject: the FriendRequest id; Remove: the friend's user_id

  static FriendAction request(std::string name) { return {Kind::Request, std::move(name), 0}; }
  static FriendAction accept(std::int64_t request_id) { return {Kind::Accept, {}, request_id}; }
  static FriendAction reject(std::int64_t request_id) { return {Kind::Reject, {}, request_id}; }
  static FriendAction remove(std::int64_t user_id) { return {Kind::Remove, {}, user_id}; }
};

// The blocking call. Success texts: "Заявка отправлена: {name}", "Заявка
// принята", "Заявка отклонена", "Удалён из друзей". A non-2xx answer is
// "HTTP {code}: {body}" for a request (body as received, empty when it cannot
// be read) and "HTTP {code}" for the others, whose body is not read.
SocialUpdate::ActionResult perform_friend_action(std::string_view base_url, std::string_view token,
                                                 const FriendAction& action);

struct FriendActionJob {
  Sender<SocialUpdate> tx;
  std::string base_url;
  std::string token;
  FriendAction action;
  RepaintHandle repaint;  // may be empty
};

// The thread body: performs the action, sends its one result (dropped when
// the receiver is gone) and asks for a repaint.
void friend_action_thread(FriendActionJob job);

// Creates a new channel and starts the action on an unnamed thread. The App
// puts the receiver into its social slot, dropping whatever was there, so the
// outcome of an earlier action or refresh is lost.
Receiver<SocialUpdate> start_friend_action(std::string base_url, std::string token, FriendAction action,
                                           RepaintHandle repaint);

}  // namespace ozo
