/*
 * Posts the device identifier to the backend from a worker thread and turns a 403 answer into a
 * ban reason for whoever holds the receiver. spawn_hwid_send makes the channel and hands its
 * sending end to the worker, which runs hwid_send_thread with the default options. The receiver
 * gets at most one message, so silence does not tell success from a network failure.
 */
#include "backend/device_report.h"

#include <cstdio>
#include <utility>

#include "backend/api.h"
#include "core/thread.h"

namespace ozo {
namespace {

void report_line(const std::string& text) {
  std::string line = "hwid send: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// "401 Unauthorized", or "599 <unknown status code>" for a code without one.
std::string status_with_phrase(int status) {
  std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace

http::ClientOptions device_report_client_options() {
  http::ClientOptions options = client_settings::device_report();
  options.max_body_bytes = kBanReasonMaxBytes;
  return options;
}

void hwid_send_thread(Sender<std::string> ban_tx, std::string base_url, std::string hwid, std::string token,
                      RepaintHandle repaint, const http::ClientOptions& options) {
  auto client = http::Client::create(options);
  if (!client) {
    report_line("client build failed: " + client.error().text());
    return;
  }
  http::Request request;
  request.method = http::Method::Post;
  request.url = http::join_url(base_url, "/api/launcher/hwid");
  request.bearer_token = std::move(token);
  nlohmann::ordered_json body;
  body["hwid"] = std::move(hwid);
  request.body = std::move(body);

  auto response = client->send(request);
  if (!response) {
    report_line("network: " + response.error().text());
    return;
  }
  int status = response->status();
  if (http::is_success(status)) return;
  if (status != 403) {
    report_line("HTTP " + status_with_phrase(status));
    return;
  }
  auto text = response->text();
  // The 403 alone decides the ban: a body that cannot be read still counts, with the fixed reason.
  std::string reason = text ? std::move(*text) : std::string(kBanFallbackReason);
  // Printed before the send, because the send moves the reason away.
  report_line("BANNED (" + reason + ")");
  ban_tx.send(std::move(reason));
  // Requested after the send, so that the repaint can already find the reason in the channel. The
  // handle may be null.
  if (repaint) repaint->request();
}

std::optional<Receiver<std::string>> spawn_hwid_send(std::string base_url, std::string hwid, std::string token,
                                                     RepaintHandle repaint) {
  if (hwid.empty()) return std::nullopt;
  auto [tx, rx] = channel<std::string>();
  spawn_named("ozo-hwid-send", [tx = std::move(tx), base_url = std::move(base_url), hwid = std::move(hwid),
                                token = std::move(token), repaint = std::move(repaint)]() mutable {
    hwid_send_thread(std::move(tx), std::move(base_url), std::move(hwid), std::move(token), std::move(repaint));
  });
  // A structured binding is not moved implicitly on return, hence the explicit std::move.
  return std::move(rx);
}

}  // namespace ozo
