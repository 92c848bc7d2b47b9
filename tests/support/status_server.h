// A game server's status responder for tests and the demo platform: a real
// TCP listener on the loopback (IPv4 or IPv6) that reads the handshake and
// the status request of the server-list ping and answers as scripted.
//
//   StatusServer s({.reply = [] { return status_reply_frame(R"({"players":{"online":3,"max":20}})"); }});
//   ... query_server_status(s.address()) ...
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace ozo::test {

struct StatusBehaviour {
  // Raw bytes sent once both request frames have arrived.
  std::function<std::string()> reply;
  // Above zero: the reply goes out one byte per interval.
  std::chrono::milliseconds drip{0};
  bool silent = false;        // read the request, never answer, keep the connection
  bool close_at_once = false;  // accept and close without reading
};

// The status reply: packet 0x00 and the JSON text, framed.
std::string status_reply_frame(std::string_view json);
// One frame of raw body bytes (length VarInt + body).
std::string raw_frame(std::string_view body);

class StatusServer {
 public:
  // Listens on 127.0.0.1 (or ::1) on a free port; throws when it cannot.
  explicit StatusServer(StatusBehaviour behaviour, bool ipv6 = false);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:{port}" or "[::1]:{port}".
  std::string address() const;
  // The bytes received on each connection so far, in order.
  std::vector<std::string> received() const;

 private:
  void serve();
  void handle(const LoopbackSocket& s);

  StatusBehaviour behaviour_;
  bool ipv6_ = false;
  LoopbackSocket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A port on 127.0.0.1 that is bound but never listens, so connecting to it
// is refused; held (and not reused by anyone else) while the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  LoopbackSocket socket_;
  int port_ = 0;
};

}  // namespace ozo::test
