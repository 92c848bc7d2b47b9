// One social refresh: the friends list, the incoming requests and the
// currency balance, fetched in that order on the "ozo-social-refresh" thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/error.h"
#include "core/repaint.h"
#include "social/social_update.h"

namespace ozo {

// The App starts a refresh (with one presence heartbeat) at most this often.
inline constexpr std::chrono::seconds kSocialRefreshInterval{10};

struct SocialRefreshJob {
  Sender<SocialUpdate> tx;
  std::string base_url;
  std::string token;
  RepaintHandle repaint;  // may be empty
};

// The three GETs, each on a client of its own. Failures: "http client: {e}",
// the client's transport or body error, "HTTP {code}", or "parse: {e}".
Result<std::vector<Friend>> fetch_friends(std::string_view base_url, std::string_view token);
Result<std::vector<FriendRequest>> fetch_friend_requests(std::string_view base_url, std::string_view token);
Result<PirraBalance> fetch_pirra_balance(std::string_view base_url, std::string_view token);

// The thread body: sends Friends or FriendsFailed, then Requests and Balance
// when those succeed (their failures are dropped), then asks for one repaint.
// Sends to a receiver that is gone are ignored; all three requests still run.
void social_refresh_worker(SocialRefreshJob job);

// Creates the channel and starts "ozo-social-refresh"; the App keeps the
// receiver in its social slot. When the thread cannot start, the receiver
// finds the channel closed without a message.
Receiver<SocialUpdate> start_social_refresh(std::string base_url, std::string token, RepaintHandle repaint);

}  // namespace ozo
