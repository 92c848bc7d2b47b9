// The system calls under TcpStream, one set per system (tcp_stream_posix.cpp,
// tcp_stream_win.cpp); the deadline and retry logic above them lives once, in
// tcp_stream.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace ozo::tcp_io {

enum class Direction { Read, Write };

// One send or receive: bytes moved, or "try again after a wait", or an error.
struct Step {
  std::size_t moved = 0;
  bool closed = false;      // the peer took or gave nothing (0 bytes)
  bool wait = false;        // would block: wait for readiness, then retry
  bool interrupted = false; // a signal: retry at once
  std::string error;        // non-empty: the system's text
};

Step send_some(std::intptr_t fd, std::span<const std::uint8_t> bytes);
Step recv_some(std::intptr_t fd, std::span<std::uint8_t> out);

// Waits up to `ms` for readiness: 1 ready, 0 timed out, -1 failed (`error`
// set), -2 interrupted (retry).
int wait_ready(std::intptr_t fd, Direction d, long long ms, std::string& error);

void close_socket(std::intptr_t fd);

// One address the system's resolver gave.
struct Resolved {
  std::vector<std::byte> storage;  // a sockaddr_in or sockaddr_in6
  std::string host;                // numeric: "127.0.0.1", "::1"
  bool v6 = false;
};
// The IPv4 and IPv6 addresses for `name` (an IPv6 literal without brackets)
// and `port`, in the resolver's order; the error is its text.
Result<std::vector<Resolved>> lookup(const std::string& name, std::uint16_t port);

}  // namespace ozo::tcp_io
