/*
 * Supplies the Winsock side of TcpStream: name lookup, connecting, and single sends, receives and
 * waits. Winsock must be started before other socket calls, so lookup and connect, where work
 * begins, both check winsock_ready first. Sockets are switched to non-blocking, and the waiting is
 * done in WSAPoll. Errors are read from WSAGetLastError rather than errno and turned into text by
 * win::error_text.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/tcp_stream.h"
#include "platform/tcp_stream_io.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

using namespace std::chrono;

// TcpStream keeps the handle as a signed integer. INVALID_SOCKET has all bits set and so equals -1
// there, the mark of a closed stream.
SOCKET sock(std::intptr_t fd) { return static_cast<SOCKET>(fd); }

// Winsock is started once for the process and left running.
bool winsock_ready() {
  // A local static is initialised once even when several threads arrive together. A failed start
  // is remembered too and not tried again.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string socket_text(int err) { return win::error_text(static_cast<unsigned long>(err)); }

}  // namespace

std::string timed_out_text() { return socket_text(WSAETIMEDOUT); }

namespace tcp_io {

Result<std::vector<Resolved>> lookup(const std::string& name, std::uint16_t port) {
  if (!winsock_ready()) return fail(socket_text(WSAGetLastError()));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  const std::wstring service = std::to_wstring(port);
  // The return value is itself a Winsock error code, so it goes straight to socket_text.
  const int rc = GetAddrInfoW(win::wide(name).c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return fail(socket_text(rc));
  std::vector<Resolved> out;
  for (const ADDRINFOW* a = list; a; a = a->ai_next) {
    char host[NI_MAXHOST] = {};
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    // Copied out because FreeAddrInfoW releases the memory behind these addresses.
    const auto* bytes = reinterpret_cast<const std::byte*>(a->ai_addr);
    out.push_back({{bytes, bytes + a->ai_addrlen}, host, a->ai_family == AF_INET6});
  }
  FreeAddrInfoW(list);
  return out;
}

}  // namespace tcp_io

Result<TcpStream> TcpStream::connect(const SocketAddress& address, milliseconds timeout, Clock::time_point deadline) {
  if (!winsock_ready()) return fail(socket_text(WSAGetLastError()));
  const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
  // Not inherited by the programs the launcher starts.
  const SOCKET s = WSASocketW(sa->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(socket_text(WSAGetLastError()));
  // Owns the socket from here on, so the failures below close it on return.
  TcpStream stream(static_cast<std::intptr_t>(s), deadline);
  u_long non_blocking = 1;
  // Must come before connect: on a blocking socket that call would itself wait, and `timeout`
  // would have no effect.
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return fail(socket_text(WSAGetLastError()));
  if (::connect(s, sa, static_cast<int>(address.storage.size())) != 0) {
    const int e = WSAGetLastError();
    // Winsock's answer for a connection still under way, where POSIX gives EINPROGRESS.
    if (e != WSAEWOULDBLOCK) return fail(socket_text(e));
    if (auto w = stream.wait_for(true, timeout); !w) return fail(w.error());
    // The wait shows that the attempt is over, not that it succeeded; a non-zero SO_ERROR is the
    // reason it failed.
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

namespace tcp_io {

namespace {

// Must directly follow the socket call, as a later one can replace the last error. `interrupted`
// stays false here: no Winsock result is mapped to it.
Step step_of(int n) {
  Step s;
  if (n > 0) {
    s.moved = static_cast<std::size_t>(n);
    return s;
  }
  if (n == 0) {
    s.closed = true;
    return s;
  }
  const int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) s.wait = true;
  else s.error = socket_text(e);
  return s;
}

// send and recv take an int length, so one call moves at most 1 GiB. The loops in write_all and
// read_exact carry on with the rest: 3 GiB takes at least three calls.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1u << 30)); }

}  // namespace

Step send_some(std::intptr_t fd, std::span<const std::uint8_t> bytes) {
  return step_of(send(sock(fd), reinterpret_cast<const char*>(bytes.data()), chunk(bytes.size()), 0));
}

Step recv_some(std::intptr_t fd, std::span<std::uint8_t> out) {
  return step_of(recv(sock(fd), reinterpret_cast<char*>(out.data()), chunk(out.size()), 0));
}

int wait_ready(std::intptr_t fd, Direction d, long long ms, std::string& error) {
  WSAPOLLFD p{sock(fd), static_cast<SHORT>(d == Direction::Write ? POLLWRNORM : POLLRDNORM), 0};
  const int n = WSAPoll(&p, 1, static_cast<INT>(ms));
  // Errors and hang-ups count as ready as well; the next call on the socket reports them. This
  // version never returns -2.
  if (n > 0) return 1;
  if (n == 0) return 0;
  error = socket_text(WSAGetLastError());
  return -1;
}

void close_socket(std::intptr_t fd) { closesocket(sock(fd)); }

}  // namespace tcp_io

}  // namespace ozo
