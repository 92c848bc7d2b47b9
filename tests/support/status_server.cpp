/*
 * Plays the server side of a status ping on a background thread, taking one connection at a time.
 * For each it records the incoming bytes, waits for two whole length-prefixed frames, and then
 * replies, drips the reply, or stays silent as the behaviour says. Waits run in short slices that
 * watch stop_, which lets the destructor join the thread. The received bytes are shared with the
 * test under mu_.
 */
#include "support/status_server.h"

#include <optional>

namespace ozo::test {

namespace {

// Writes seven bits at a time, lowest first, with the high bit set while more follow: 300 becomes
// AC 02. The do loop makes zero one byte rather than none.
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
    // Here i is the size of the length field. With 01 00 05 41, the first frame ends at 2; the
    // second needs 2 + 1 + 5 = 8 bytes but only 4 exist, so the count is 1.
    if (!done || pos + i + len > data.size()) break;
    pos += i + len;
    ++frames;
  }
  return frames;
}

// Waits until `s` is readable or `stop` is set; false on stop.
bool wait_readable(const LoopbackSocket& s, const std::atomic<bool>& stop) {
  while (!stop) {
    if (s.wait_readable(std::chrono::milliseconds(50))) return true;
  }
  return false;
}

void send_all(const LoopbackSocket& s, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = s.send(bytes.data(), bytes.size());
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

// For "{}" the body is 00 02 7B 7D and the whole frame 04 00 02 7B 7D.
std::string status_reply_frame(std::string_view json) {
  std::string body(1, '\0');
  put_varint(body, static_cast<std::uint32_t>(json.size()));
  body += json;
  return raw_frame(body);
}

StatusServer::StatusServer(StatusBehaviour behaviour, bool ipv6)
    : behaviour_(std::move(behaviour)), ipv6_(ipv6), listener_(LoopbackSocket::bind_loopback(ipv6, true)) {
  // The thread starts last, once the port is known and the members it reads are set.
  port_ = listener_.port();
  thread_ = std::thread([this] { serve(); });
}

StatusServer::~StatusServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string StatusServer::address() const {
  return (ipv6_ ? std::string("[::1]:") : std::string("127.0.0.1:")) + std::to_string(port_);
}

std::vector<std::string> StatusServer::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void StatusServer::serve() {
  while (wait_readable(listener_, stop_)) {
    LoopbackSocket s = listener_.accept();
    if (s.valid()) handle(s);
  }
}

void StatusServer::handle(const LoopbackSocket& s) {
  std::size_t index;
  {
    // The slot is taken before reading, so a connection that sends nothing still shows up as an
    // empty string, in order of arrival.
    std::lock_guard lock(mu_);
    index = received_.size();
    received_.emplace_back();
  }
  if (behaviour_.close_at_once) return;
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (complete_frames(got, 2) < 2) {
    if (std::chrono::steady_clock::now() > give_up || !wait_readable(s, stop_)) return;
    char buf[512];
    const long n = s.receive(buf, sizeof buf);
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
    std::lock_guard lock(mu_);
    received_[index] = got;
  }
  if (behaviour_.silent) {
    // Holds the connection until the client gives up.
    while (wait_readable(s, stop_)) {
      char buf[64];
      if (s.receive(buf, sizeof buf) <= 0) return;
    }
    return;
  }
  const std::string reply = behaviour_.reply ? behaviour_.reply() : std::string();
  if (behaviour_.drip.count() <= 0) {
    send_all(s, reply);
    return;
  }
  // The pause follows each byte, the last included: 10 bytes at 20 ms take at least 200 ms.
  // Sleeping in 5 ms steps keeps a long drip from delaying shutdown.
  for (char c : reply) {
    if (stop_) return;
    if (s.send(&c, 1) != 1) return;
    const auto until = std::chrono::steady_clock::now() + behaviour_.drip;
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RefusingPort::RefusingPort() : socket_(LoopbackSocket::bind_loopback(false, false)), port_(socket_.port()) {}

RefusingPort::~RefusingPort() = default;

}  // namespace ozo::test
