/*
 * Implements the loopback socket on POSIX descriptors. Each object owns at most one descriptor:
 * moving hands it over, and close() or the destructor releases it. A listener from bind_loopback
 * is polled with wait_readable and then yields connections through accept.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/loopback_socket.h"

namespace ozo::test {

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), port_(other.port_) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held so far, which would leak once overwritten.
    close();
    handle_ = std::exchange(other.handle_, kNone);
    port_ = other.port_;
  }
  return *this;
}

LoopbackSocket::~LoopbackSocket() { close(); }

LoopbackSocket LoopbackSocket::bind_loopback(bool ipv6, bool listen) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("loopback socket: ") + std::strerror(errno));
  // Takes ownership at once, so the throw below still closes the descriptor.
  LoopbackSocket s(fd, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
  // then reads back the number chosen.
  sockaddr_storage addr{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listen && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::string("loopback socket: bind: ") + std::strerror(errno));
  s.port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                 : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return s;
}

bool LoopbackSocket::wait_readable(std::chrono::milliseconds timeout) const {
  pollfd p{static_cast<int>(handle_), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  // A hang-up or error also counts as ready, and the following receive() reports it.
  return n > 0;
}

LoopbackSocket LoopbackSocket::accept() const {
  const int fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  // A connection shares its listener's local port, so the number is passed on.
  return fd < 0 ? LoopbackSocket() : LoopbackSocket(fd, port_);
}

long LoopbackSocket::receive(void* buffer, std::size_t n) const {
  return static_cast<long>(::recv(static_cast<int>(handle_), buffer, n, 0));
}

long LoopbackSocket::send(const void* bytes, std::size_t n) const {
  // Without this flag, writing to a closed peer would raise SIGPIPE and end the test program.
  // Fewer than `n` bytes may be sent.
  return static_cast<long>(::send(static_cast<int>(handle_), bytes, n, MSG_NOSIGNAL));
}

void LoopbackSocket::close() {
  if (handle_ != kNone) ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

}  // namespace ozo::test
