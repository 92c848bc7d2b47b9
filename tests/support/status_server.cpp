#include "support/status_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace ozo::test {

namespace {

void put_varint(std::string& out, std::uint32_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
}

// Length of the complete frames at the start of `data`: the number of whole
// frames found (at most `want`).
int complete_frames(std::string_view data, int want) {
  std::size_t pos = 0;
  int frames = 0;
  while (frames < want) {
    std::uint32_t len = 0;
    std::size_t i = 0;
    bool done = false;
    for (; i < 5 && pos + i < data.size(); ++i) {
      auto b = static_cast<std::uint8_t>(data[pos + i]);
      len |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) {
        done = true;
        ++i;
        break;
      }
    }
    if (!done || pos + i + len > data.size()) break;
    pos += i + len;
    ++frames;
  }
  return frames;
}

// Waits until `fd` is readable or `stop` is set; false on stop.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 50);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string raw_frame(std::string_view body) {
  std::string out;
  put_varint(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  return out;
}

std::string status_reply_frame(std::string_view json) {
  std::string body(1, '\0');
  put_varint(body, static_cast<std::uint32_t>(json.size()));
  body += json;
  return raw_frame(body);
}

StatusServer::StatusServer(StatusBehaviour behaviour, bool ipv6) : behaviour_(std::move(behaviour)), ipv6_(ipv6) {
  listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("status server: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error(std::string("status server: bind: ") + std::strerror(errno));
  }
  sockaddr_storage got{};
  socklen_t len = sizeof got;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&got), &len);
  port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  thread_ = std::thread([this] { serve(); });
}

StatusServer::~StatusServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string StatusServer::address() const {
  return (ipv6_ ? std::string("[::1]:") : std::string("127.0.0.1:")) + std::to_string(port_);
}

std::vector<std::string> StatusServer::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void StatusServer::serve() {
  while (wait_readable(listen_fd_, stop_)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void StatusServer::handle(int fd) {
  std::size_t index;
  {
    std::lock_guard lock(mu_);
    index = received_.size();
    received_.emplace_back();
  }
  if (behaviour_.close_at_once) return;
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (complete_frames(got, 2) < 2) {
    if (std::chrono::steady_clock::now() > give_up || !wait_readable(fd, stop_)) return;
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
    std::lock_guard lock(mu_);
    received_[index] = got;
  }
  if (behaviour_.silent) {
    // Holds the connection until the client gives up.
    while (wait_readable(fd, stop_)) {
      char buf[64];
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
    return;
  }
  const std::string reply = behaviour_.reply ? behaviour_.reply() : std::string();
  if (behaviour_.drip.count() <= 0) {
    send_all(fd, reply);
    return;
  }
  for (char c : reply) {
    if (stop_) return;
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
    const auto until = std::chrono::steady_clock::now() + behaviour_.drip;
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("refusing port: bind");
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace ozo::test
