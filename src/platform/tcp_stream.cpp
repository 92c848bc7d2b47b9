#include "platform/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ozo {

namespace {

using namespace std::chrono;

std::string system_text(int err) { return std::strerror(err); }

std::string address_text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

}  // namespace

std::string timed_out_text() { return system_text(ETIMEDOUT); }

Result<std::vector<SocketAddress>> resolve_tcp(std::string_view host, std::uint16_t port) {
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return fail(rc == EAI_SYSTEM ? system_text(errno) : std::string(gai_strerror(rc)));
  std::vector<SocketAddress> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    SocketAddress sa;
    sa.storage.resize(a->ai_addrlen);
    std::memcpy(sa.storage.data(), a->ai_addr, a->ai_addrlen);
    sa.text = address_text(a->ai_addr);
    out.push_back(std::move(sa));
  }
  freeaddrinfo(list);
  return out;
}

TcpStream::TcpStream(TcpStream&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      deadline_(o.deadline_),
      read_timeout_(o.read_timeout_),
      write_timeout_(o.write_timeout_) {}

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    deadline_ = o.deadline_;
    read_timeout_ = o.read_timeout_;
    write_timeout_ = o.write_timeout_;
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  fd_ = -1;
}

Result<void> TcpStream::wait_for(short events, milliseconds timeout) const {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline_) return fail("deadline exceeded");
    auto left = duration_cast<milliseconds>(deadline_ - now) + 1ms;
    const bool by_deadline = timeout.count() <= 0 || left < timeout;
    const auto wait = by_deadline ? left : timeout;
    pollfd p{static_cast<int>(fd_), events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait.count(), 1'000'000'000)));
    if (n > 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (!by_deadline) return fail(timed_out_text());
    // The deadline's wait ended: the loop reports it.
  }
}

Result<TcpStream> TcpStream::connect(const SocketAddress& address, milliseconds timeout, Clock::time_point deadline) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
  const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return fail(system_text(errno));
  TcpStream s(fd, deadline);
  if (::connect(fd, sa, static_cast<socklen_t>(address.storage.size())) != 0) {
    if (errno != EINPROGRESS) return fail(system_text(errno));
    if (auto w = s.wait_for(POLLOUT, timeout); !w) return fail(w.error());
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

Result<void> TcpStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(system_text(errno));
    if (auto w = wait_for(POLLOUT, write_timeout_); !w) return w;
  }
  return {};
}

Result<void> TcpStream::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n > 0) {
      out = out.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return fail("failed to fill whole buffer");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(system_text(errno));
    if (auto w = wait_for(POLLIN, read_timeout_); !w) return w;
  }
  return {};
}

}  // namespace ozo
