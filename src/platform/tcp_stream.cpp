/*
 * Resolves addresses and moves whole buffers over a non-blocking socket, leaving the system calls
 * to tcp_io. write_all and read_exact try the transfer first and call wait_for when it would
 * block, then try again. wait_for applies the shorter of the step's time-out and the time left to
 * the deadline. The stream owns its descriptor, and -1 marks it as closed.
 */
#include "platform/tcp_stream.h"

#include <algorithm>
#include <utility>

#include "platform/tcp_stream_io.h"

namespace ozo {

using namespace std::chrono;

Result<std::vector<SocketAddress>> resolve_tcp(std::string_view host, std::uint16_t port) {
  std::string name(host);
  // The resolver takes "::1", not "[::1]"; the brackets come back in the text below, where they
  // keep the port apart.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  auto found = tcp_io::lookup(name, port);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<SocketAddress> out;
  for (auto& a : *found) {
    std::string text = (a.v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(port);
    out.push_back({std::move(a.storage), std::move(text)});
  }
  return out;
}

// The source is left at -1, so its destructor does not close the socket that moved here.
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
  if (fd_ != -1) tcp_io::close_socket(fd_);
  fd_ = -1;
}

Result<void> TcpStream::wait_for(bool for_write, milliseconds timeout) const {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline_) return fail("deadline exceeded");
    // The cast rounds down: with 0.4 ms left it gives 0, and without the added 1 ms the loop would
    // spin until the deadline.
    const auto left = duration_cast<milliseconds>(deadline_ - now) + 1ms;
    const bool by_deadline = timeout.count() <= 0 || left < timeout;
    const auto wait = by_deadline ? left : timeout;
    std::string error;
    // The cap keeps the wait within the int that the system calls take. A longer wait for the
    // deadline just goes round the loop again.
    const int n = tcp_io::wait_ready(fd_, for_write ? tcp_io::Direction::Write : tcp_io::Direction::Read,
                                     std::min<long long>(wait.count(), 1'000'000'000), error);
    if (n > 0) return {};
    if (n == -2) continue;
    if (n < 0) return fail(error);
    if (!by_deadline) return fail(timed_out_text());
    // The deadline's wait ended: the loop reports it.
  }
}

// The time-out covers each wait, not the whole buffer. After a failure part of the bytes may
// already have been sent.
Result<void> TcpStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const tcp_io::Step s = tcp_io::send_some(fd_, bytes);
    if (s.moved > 0) {
      bytes = bytes.subspan(s.moved);
      continue;
    }
    if (s.closed) return fail("failed to write whole buffer");
    if (s.interrupted) continue;
    if (!s.wait) return fail(s.error);
    if (auto w = wait_for(true, write_timeout_); !w) return w;
  }
  return {};
}

Result<void> TcpStream::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const tcp_io::Step s = tcp_io::recv_some(fd_, out);
    if (s.moved > 0) {
      out = out.subspan(s.moved);
      continue;
    }
    if (s.closed) return fail("failed to fill whole buffer");
    if (s.interrupted) continue;
    if (!s.wait) return fail(s.error);
    if (auto w = wait_for(false, read_timeout_); !w) return w;
  }
  return {};
}

}  // namespace ozo
