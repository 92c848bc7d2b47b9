// A blocking-style TCP connection with a time limit on every step: connect,
// each send and each receive wait at most their own time-out and never past
// an overall deadline, so a peer that trickles bytes cannot hold a caller
// for ever. Sends never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace ozo {

// One resolved socket address.
struct SocketAddress {
  std::vector<std::byte> storage;  // a sockaddr_in or sockaddr_in6
  std::string text;                // "127.0.0.1:25565", "[::1]:25565"
};

// Resolves "host" and "port" with the system resolver (a host in square
// brackets is an IPv6 literal). Fails with the resolver's text.
Result<std::vector<SocketAddress>> resolve_tcp(std::string_view host, std::uint16_t port);

class TcpStream {
 public:
  using Clock = std::chrono::steady_clock;

  TcpStream() = default;
  TcpStream(TcpStream&& o) noexcept;
  TcpStream& operator=(TcpStream&& o) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Connects within `timeout` (and before `deadline`). The error is the
  // system's text ("Connection refused", "Connection timed out").
  static Result<TcpStream> connect(const SocketAddress& address, std::chrono::milliseconds timeout,
                                   Clock::time_point deadline);

  void set_read_timeout(std::chrono::milliseconds t) { read_timeout_ = t; }
  void set_write_timeout(std::chrono::milliseconds t) { write_timeout_ = t; }
  // TCP_NODELAY; false when the system refused it.
  bool set_nodelay(bool on);

  // Sends every byte ("failed to write whole buffer" when the peer takes
  // none).
  Result<void> write_all(std::span<const std::uint8_t> bytes);
  // Fills `out` completely ("failed to fill whole buffer" when the peer
  // closes first).
  Result<void> read_exact(std::span<std::uint8_t> out);

  bool is_open() const { return fd_ != -1; }
  void close();

 private:
  explicit TcpStream(std::intptr_t fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  // Waits until the socket can be written (or read) at most `timeout`,
  // never past the deadline.
  Result<void> wait_for(bool for_write, std::chrono::milliseconds timeout) const;

  std::intptr_t fd_ = -1;  // a descriptor, or a SOCKET
  Clock::time_point deadline_ = Clock::time_point::max();
  std::chrono::milliseconds read_timeout_{0};   // 0: only the deadline
  std::chrono::milliseconds write_timeout_{0};
};

// The system's text of a timed-out wait.
std::string timed_out_text();

}  // namespace ozo
