#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/tcp_stream.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

using namespace std::chrono;

SOCKET sock(std::intptr_t fd) { return static_cast<SOCKET>(fd); }

// Winsock is started once for the process and left running.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string socket_text(int err) { return win::error_text(static_cast<unsigned long>(err)); }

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

std::string timed_out_text() { return socket_text(WSAETIMEDOUT); }

Result<std::vector<SocketAddress>> resolve_tcp(std::string_view host, std::uint16_t port) {
  if (!winsock_ready()) return fail(socket_text(WSAGetLastError()));
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  const std::wstring service = std::to_wstring(port);
  const int rc = GetAddrInfoW(win::wide(name).c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return fail(socket_text(rc));
  std::vector<SocketAddress> out;
  for (const ADDRINFOW* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    SocketAddress sa;
    sa.storage.resize(a->ai_addrlen);
    std::memcpy(sa.storage.data(), a->ai_addr, a->ai_addrlen);
    sa.text = address_text(a->ai_addr);
    out.push_back(std::move(sa));
  }
  FreeAddrInfoW(list);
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
  if (fd_ != -1) closesocket(sock(fd_));
  fd_ = -1;
}

Result<void> TcpStream::wait_for(short events, milliseconds timeout) const {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline_) return fail("deadline exceeded");
    auto left = duration_cast<milliseconds>(deadline_ - now) + 1ms;
    const bool by_deadline = timeout.count() <= 0 || left < timeout;
    const auto wait = by_deadline ? left : timeout;
    WSAPOLLFD p{sock(fd_), events, 0};
    const int n = WSAPoll(&p, 1, static_cast<INT>(std::min<long long>(wait.count(), 1'000'000'000)));
    if (n > 0) return {};
    if (n < 0) return fail(socket_text(WSAGetLastError()));
    if (!by_deadline) return fail(timed_out_text());
  }
}

Result<TcpStream> TcpStream::connect(const SocketAddress& address, milliseconds timeout, Clock::time_point deadline) {
  if (!winsock_ready()) return fail(socket_text(WSAGetLastError()));
  const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
  // Not inherited by the programs the launcher starts.
  const SOCKET s = WSASocketW(sa->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(socket_text(WSAGetLastError()));
  TcpStream stream(static_cast<std::intptr_t>(s), deadline);
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return fail(socket_text(WSAGetLastError()));
  if (::connect(s, sa, static_cast<int>(address.storage.size())) != 0) {
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return fail(socket_text(e));
    if (auto w = stream.wait_for(POLLWRNORM, timeout); !w) return fail(w.error());
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
      return fail(socket_text(WSAGetLastError()));
    if (err != 0) return fail(socket_text(err));
  }
  return stream;
}

bool TcpStream::set_nodelay(bool on) {
  const BOOL v = on ? TRUE : FALSE;
  return setsockopt(sock(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

Result<void> TcpStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const int want = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = send(sock(fd_), reinterpret_cast<const char*>(bytes.data()), want, 0);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return fail("failed to write whole buffer");
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return fail(socket_text(e));
    if (auto w = wait_for(POLLWRNORM, write_timeout_); !w) return w;
  }
  return {};
}

Result<void> TcpStream::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const int want = static_cast<int>(std::min<std::size_t>(out.size(), 1u << 30));
    const int n = recv(sock(fd_), reinterpret_cast<char*>(out.data()), want, 0);
    if (n > 0) {
      out = out.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return fail("failed to fill whole buffer");
    const int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return fail(socket_text(e));
    if (auto w = wait_for(POLLRDNORM, read_timeout_); !w) return w;
  }
  return {};
}

}  // namespace ozo
