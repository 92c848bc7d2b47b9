/*
 * Implements the loopback socket on Winsock. bind_loopback starts the library before it creates a
 * socket, and the other calls rely on that, since a valid handle comes only from there or from
 * accept on such a socket. Each object owns at most one handle, which a move hands over and
 * close() or the destructor releases.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "support/loopback_socket.h"

namespace ozo::test {

namespace {

// Winsock is started once for the whole test program.
void start_winsock() {
  // The static initialiser runs once even with several threads, and its result is kept: after a
  // failed start each later call throws too.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("loopback socket: WSAStartup failed");
}

// SOCKET is an unsigned type as wide as a pointer, so the round trip through intptr_t loses
// nothing, and INVALID_SOCKET corresponds to kNone.
SOCKET as_socket(std::intptr_t h) { return static_cast<SOCKET>(h); }

}  // namespace

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), port_(other.port_) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    close();
    // Leaves the source without a handle, so its destructor does not close the socket that now
    // belongs here.
    handle_ = std::exchange(other.handle_, kNone);
    port_ = other.port_;
  }
  return *this;
}

LoopbackSocket::~LoopbackSocket() { close(); }

LoopbackSocket LoopbackSocket::bind_loopback(bool ipv6, bool listen) {
  start_winsock();
  const SOCKET s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    throw std::runtime_error("loopback socket: error " + std::to_string(::WSAGetLastError()));
  // From here on the object owns the socket, and a throw further down closes it.
  LoopbackSocket out(static_cast<std::intptr_t>(s), 0);
  // Programs the tests start must not hold the port open.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Nobody else may take the port while it is held.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  // Port 0 in the zeroed address lets the system choose; getsockname fills in the actual number
  // for port().
  sockaddr_storage addr{};
  int len;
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
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listen && ::listen(s, 16) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback socket: bind: error " + std::to_string(::WSAGetLastError()));
  out.port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                   : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return out;
}

bool LoopbackSocket::wait_readable(std::chrono::milliseconds timeout) const {
  WSAPOLLFD p{};
  p.fd = as_socket(handle_);
  p.events = POLLRDNORM;
  // A timeout returns 0 and a failure a negative number, and both read as not ready.
  return ::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) > 0;
}

LoopbackSocket LoopbackSocket::accept() const {
  const SOCKET s = ::accept(as_socket(handle_), nullptr, nullptr);
  // A failed accept is no exception: the caller gets an object whose valid() is false.
  if (s == INVALID_SOCKET) return LoopbackSocket();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return LoopbackSocket(static_cast<std::intptr_t>(s), port_);
}

long LoopbackSocket::receive(void* buffer, std::size_t n) const {
  // Winsock takes the length as an int, so `n` has to fit in one. Its error value is -1, which
  // keeps the negative-on-error rule.
  return ::recv(as_socket(handle_), static_cast<char*>(buffer), static_cast<int>(n), 0);
}

long LoopbackSocket::send(const void* bytes, std::size_t n) const {
  // Needs no flag against SIGPIPE, as Windows has no such signal; a closed peer shows up as an
  // error result.
  return ::send(as_socket(handle_), static_cast<const char*>(bytes), static_cast<int>(n), 0);
}

void LoopbackSocket::close() {
  // The handle is cleared as it is passed on, so a second close(), or the destructor after an
  // explicit one, does nothing.
  if (handle_ != kNone) ::closesocket(as_socket(std::exchange(handle_, kNone)));
}

}  // namespace ozo::test
