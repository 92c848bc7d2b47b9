// After a sign-in the device identifier is reported under the session; a 403
// answer means the device is banned and carries the reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/http.h"
#include "core/repaint.h"

namespace ozo {

inline constexpr std::string_view kBanFallbackReason = "забанен по железу";
// A ban reason longer than this is not read (the fallback reason is used).
inline constexpr std::size_t kBanReasonMaxBytes = 64 * 1024;

http::ClientOptions device_report_client_options();

// Posts {"hwid": …} with the bearer token. On 403 sends the reason on
// `ban_tx` and asks for a repaint; every other outcome is one "hwid send:"
// line on standard error (nothing for 2xx).
void hwid_send_thread(Sender<std::string> ban_tx, std::string base_url, std::string hwid, std::string token,
                      RepaintHandle repaint, const http::ClientOptions& options = device_report_client_options());

// Starts the report on its own worker and returns the ban receiver; nothing
// when `hwid` is still empty (no report is made for this sign-in).
std::optional<Receiver<std::string>> spawn_hwid_send(std::string base_url, std::string hwid, std::string token,
                                                     RepaintHandle repaint);

}  // namespace ozo
