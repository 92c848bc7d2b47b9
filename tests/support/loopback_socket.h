// Raw TCP sockets on the loopback for test servers that speak no HTTP: one
// small seam with a POSIX and a Winsock implementation, chosen by file name.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ozo::test {

class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket();

  // A TCP socket bound to a free port on 127.0.0.1 (or ::1), listening when
  // `listen` is set; throws when the system refuses.
  static LoopbackSocket bind_loopback(bool ipv6, bool listen);

  bool valid() const { return handle_ != kNone; }
  int port() const { return port_; }
  // True once a byte (or, on a listener, a connection) is waiting.
  bool wait_readable(std::chrono::milliseconds timeout) const;
  // The next connection; invalid when none could be taken.
  LoopbackSocket accept() const;
  // Bytes received (0 when the peer closed, negative on an error).
  long receive(void* buffer, std::size_t n) const;
  // Bytes sent (negative on an error; never a SIGPIPE).
  long send(const void* bytes, std::size_t n) const;
  void close();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit LoopbackSocket(std::intptr_t handle, int port) : handle_(handle), port_(port) {}
  std::intptr_t handle_ = kNone;  // a descriptor, or a SOCKET
  int port_ = 0;
};

}  // namespace ozo::test
