/*
 * Supplies the POSIX side of TcpStream: name lookup, connecting, and single sends, receives and
 * waits. Sockets are created non-blocking, so a call that cannot proceed returns at once and the
 * waiting is done in poll. step_of turns each send or receive result into a Step, which the loops
 * of TcpStream act on. Error texts come from strerror, or from the resolver for its own codes.
 */
#include "platform/tcp_stream.h"
#include "platform/tcp_stream_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ozo {

namespace {

using namespace std::chrono;

std::string system_text(int err) { return std::strerror(err); }

}  // namespace

std::string timed_out_text() { return system_text(ETIMEDOUT); }

namespace tcp_io {

Result<std::vector<Resolved>> lookup(const std::string& name, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
  // EAI_SYSTEM means that the real cause is in errno; other codes have their own texts.
  if (rc != 0) return fail(rc == EAI_SYSTEM ? system_text(errno) : std::string(gai_strerror(rc)));
  std::vector<Resolved> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    char host[NI_MAXHOST] = {};
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    // NI_NUMERICHOST formats the address as digits and avoids a reverse name lookup.
    if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    // The address bytes are copied, as the list that holds them is freed below.
    const auto* bytes = reinterpret_cast<const std::byte*>(a->ai_addr);
    out.push_back({{bytes, bytes + a->ai_addrlen}, host, a->ai_family == AF_INET6});
  }
  freeaddrinfo(list);
  return out;
}

}  // namespace tcp_io

Result<TcpStream> TcpStream::connect(const SocketAddress& address, milliseconds timeout, Clock::time_point deadline) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
  const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return fail(system_text(errno));
  // Owns fd from here on, so each early return below closes it.
  TcpStream s(fd, deadline);
  if (::connect(fd, sa, static_cast<socklen_t>(address.storage.size())) != 0) {
    if (errno != EINPROGRESS) return fail(system_text(errno));
    if (auto w = s.wait_for(true, timeout); !w) return fail(w.error());
    // A writable socket only means that the attempt has ended; SO_ERROR tells how. 0 is connected,
    // ECONNREFUSED a refusal.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(system_text(errno));
    if (err != 0) return fail(system_text(err));
  }
  return s;
}

bool TcpStream::set_nodelay(bool on) {
  const int v = on ? 1 : 0;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

namespace tcp_io {

namespace {

// Reads errno, so it must run right after the system call, before anything else can change it.
Step step_of(ssize_t n) {
  Step s;
  if (n > 0) s.moved = static_cast<std::size_t>(n);
  else if (n == 0) s.closed = true;
  else if (errno == EINTR) s.interrupted = true;
  else if (errno == EAGAIN || errno == EWOULDBLOCK) s.wait = true;
  else s.error = system_text(errno);
  return s;
}

}  // namespace

Step send_some(std::intptr_t fd, std::span<const std::uint8_t> bytes) {
  // With MSG_NOSIGNAL a closed connection comes back as the error EPIPE instead of raising a
  // signal that would end the process.
  return step_of(::send(static_cast<int>(fd), bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

Step recv_some(std::intptr_t fd, std::span<std::uint8_t> out) {
  return step_of(::recv(static_cast<int>(fd), out.data(), out.size(), 0));
}

int wait_ready(std::intptr_t fd, Direction d, long long ms, std::string& error) {
  pollfd p{static_cast<int>(fd), static_cast<short>(d == Direction::Write ? POLLOUT : POLLIN), 0};
  const int n = ::poll(&p, 1, static_cast<int>(ms));
  // poll also reports errors and hang-ups as ready; the send, receive or SO_ERROR query that
  // follows finds the cause.
  if (n > 0) return 1;
  if (n == 0) return 0;
  if (errno == EINTR) return -2;
  error = system_text(errno);
  return -1;
}

void close_socket(std::intptr_t fd) { ::close(static_cast<int>(fd)); }

}  // namespace tcp_io

}  // namespace ozo
