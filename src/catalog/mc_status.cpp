/*
 * Asks a game server for its status over one TCP connection and turns the JSON reply into a
 * ServerPing. query_server_status runs the exchange in a fixed order: split the address, resolve
 * it, connect, send handshake and request, read one length-prefixed frame, then decode that frame
 * from memory through a ByteCursor. A failing step returns early with its own context added, and
 * ping_server_status turns that error into a result of its own, so one dead server does not end
 * the sweep. The same VarInt loop serves both the socket and the buffer.
 */
#include "catalog/mc_status.h"

#include <charconv>

#include "core/thread.h"
#include "core/utf8_text.h"
#include "platform/tcp_stream.h"

namespace ozo {

namespace {

constexpr std::string_view kSection = "\xC2\xA7";  // '§'

// Reads one VarInt from `next_byte`, a source of Result<std::uint8_t>.
template <class NextByte>
Result<std::int32_t> varint_from(NextByte&& next_byte) {
  std::uint32_t value = 0;
  // Five groups of 7 bits cover 35, so on the fifth byte (shift 28) the bits above 32 fall off.
  // The bytes DD C7 01 give 93 + 71 * 128 + 1 * 16384 = 25565.
  for (int i = 0; i < 5; ++i) {
    Result<std::uint8_t> b = next_byte();
    if (!b) return fail(std::move(b.error()).context("varint byte"));
    value |= static_cast<std::uint32_t>(*b & 0x7F) << (7 * i);
    if ((*b & 0x80) == 0) return static_cast<std::int32_t>(value);
  }
  return fail("varint too long");
}

// A read length widened with its sign, then seen as unsigned: a negative
// length is a huge count and fails every limit.
std::uint64_t widen(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }

// The first `n` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // Steps over whole characters, so the cut never splits a multi-byte sequence. A text shorter
  // than n characters comes back whole.
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += decode_utf8_char(text, i).length;
  return text.substr(0, i);
}

// The span borrows the bytes of `s`, so the string must outlive every use of it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A failure may leave half a frame on the wire, so the caller has to give up the stream after an
// error.
Result<void> write_frame(TcpStream& stream, std::string_view body) {
  std::string len;
  write_varint(len, static_cast<std::uint32_t>(body.size()));
  if (auto w = stream.write_all(bytes_of(len)); !w) return fail(std::move(w.error()).context("write frame len"));
  if (auto w = stream.write_all(bytes_of(body)); !w) return fail(std::move(w.error()).context("write frame body"));
  return {};
}

std::string frame_of(std::string_view body) {
  std::string out;
  write_varint(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  return out;
}

// The field order is fixed by the protocol: packet id 0, version, host with its byte length, port
// with the high byte first, next state. Version 765 is written as FD 05 and port 25565 (0x63DD) as
// 63 DD.
std::string handshake_body(std::string_view host, std::uint16_t port) {
  std::string body;
  write_varint(body, 0x00);
  write_varint(body, static_cast<std::uint32_t>(kStatusProtocolVersion));
  write_varint(body, static_cast<std::uint32_t>(host.size()));
  body += host;
  body += static_cast<char>(port >> 8);
  body += static_cast<char>(port & 0xFF);
  // Next state 1 selects status; without it the server would not take the following frame as a
  // status request.
  write_varint(body, 1);
  return body;
}

// A non-negative integer's low 32 bits; anything else 0.
std::int64_t player_count(const json::Value* v) {
  if (!v || v->type() != json::Type::Uint) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(v->as_uint()));
}

}  // namespace

HostPort split_server_address(std::string_view address) {
  const std::string_view trimmed = trim_unicode(address);
  const std::size_t colon = trimmed.rfind(':');
  if (colon == std::string_view::npos) return {std::string(trimmed), kDefaultServerPort};
  HostPort hp{std::string(trimmed.substr(0, colon)), kDefaultServerPort};
  std::string_view port = trimmed.substr(colon + 1);
  // One leading plus sign is accepted, so "+25570" reads as 25570, while "+" alone leaves nothing
  // and keeps the default.
  if (port.starts_with('+')) port.remove_prefix(1);
  std::uint32_t value = 0;
  if (port.empty()) return hp;
  for (char c : port) {
    if (c < '0' || c > '9') return hp;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at 655359 or less, so the 32-bit sum cannot wrap
    // however many digits follow. "99999" ends here with the default port.
    if (value > 65535) return hp;
  }
  hp.port = static_cast<std::uint16_t>(value);
  return hp;
}

// The loop tests at its end so that 0 still writes one byte. 300 becomes AC 02: the low seven bits
// 2C with the continuation bit set, then 2.
void write_varint(std::string& out, std::uint32_t value) {
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (value != 0);
}

Result<std::int32_t> read_varint(ByteCursor& cursor) {
  return varint_from([&]() -> Result<std::uint8_t> {
    if (cursor.pos >= cursor.data.size()) return fail("failed to fill whole buffer");
    return cursor.data[cursor.pos++];
  });
}

Result<std::string> read_mc_string(ByteCursor& cursor) {
  auto len = read_varint(cursor);
  if (!len) return fail(std::move(len.error()));
  // A length of -1 widens to the largest 64-bit value and fails the next check. The subtraction
  // after it cannot wrap, because read_varint only moves pos while it is below the size.
  const std::uint64_t n = widen(*len);
  if (n > kMaxStatusString) return fail("string too long: " + std::to_string(n));
  if (n > cursor.data.size() - cursor.pos) return fail(Error("failed to fill whole buffer").context("read string"));
  const auto* start = reinterpret_cast<const char*>(cursor.data.data() + cursor.pos);
  // Moves by the length on the wire, not by that of the decoded text, which can differ once
  // invalid bytes are replaced.
  cursor.pos += n;
  return valid_utf8_lossy(std::string_view(start, n));
}

std::string handshake_frame(std::string_view host, std::uint16_t port) { return frame_of(handshake_body(host, port)); }

std::string status_request_frame() { return frame_of(std::string(1, '\0')); }

Result<json::Value> parse_status_json(std::string_view text) { return json::parse(text); }

// Parent text comes before that of its children: "A" with extra "B" and "C" gives "ABC". The depth
// test bounds the recursion, since the nesting is chosen by the remote server.
void collect_chat_text(const json::Value& value, std::string& out, int depth) {
  if (!value.is_object() || depth >= kMaxChatDepth) return;
  if (const json::Value* t = value.find("text"); t && t->is_string()) out += t->as_string();
  if (const json::Value* t = value.find("translate"); t && t->is_string()) out += t->as_string();
  if (const json::Value* extra = value.find("extra"); extra && extra->is_array())
    for (const json::Value& child : extra->as_array()) collect_chat_text(child, out, depth + 1);
}

std::string strip_format_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = decode_utf8_char(text, i).length;
    // The sign takes two bytes in UTF-8, so the whole character is compared. "§aHi" gives "Hi",
    // and a sign at the very end is dropped alone.
    if (text.substr(i, len) == kSection) {
      i += len;
      if (i < text.size()) i += decode_utf8_char(text, i).length;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  // Trimming comes last because removing a code can expose white space: "§a Hi" would otherwise
  // keep its blank.
  return std::string(trim_unicode(out));
}

std::string describe_to_plain_text(const json::Value* description) {
  if (!description) return {};
  if (description->is_string()) return strip_format_codes(description->as_string());
  std::string flat;
  collect_chat_text(*description, flat);
  // Codes are stripped after joining, so a sign that ends one component also takes the first
  // character of the next.
  return strip_format_codes(flat);
}

ServerPing read_status_document(const json::Value& doc) {
  ServerPing p;
  // Any parsed reply counts as reachable, even one that is not an object; the other fields then
  // keep their defaults.
  p.reachable = true;
  if (!doc.is_object()) return p;
  const json::Value* players = doc.find("players");
  if (players) {
    p.players_online = player_count(players->find("online"));
    p.players_max = player_count(players->find("max"));
  }
  if (const json::Value* version = doc.find("version"))
    if (const json::Value* name = version->find("name"); name && name->is_string()) p.version_name = name->as_string();
  p.description = describe_to_plain_text(doc.find("description"));
  return p;
}

Result<ServerPing> query_server_status(std::string_view address, const PingOptions& options) {
  const HostPort hp = split_server_address(address);
  const std::string where = hp.host + ":" + std::to_string(hp.port);
  auto addresses = resolve_tcp(hp.host, hp.port);
  if (!addresses) return fail(std::move(addresses.error()).context("dns resolve " + where));
  if (addresses->empty()) return fail("no addresses for " + hp.host);

  // The clock starts after name resolution, so a slow lookup counts neither towards the latency
  // nor towards the deadline.
  const auto start = TcpStream::Clock::now();
  auto stream = TcpStream::connect(addresses->front(), options.connect_timeout, start + options.deadline);
  if (!stream) return fail(std::move(stream.error()).context("connect " + where));
  stream->set_read_timeout(options.io_timeout);
  stream->set_write_timeout(options.io_timeout);
  (void)stream->set_nodelay(true);

  if (auto w = write_frame(*stream, handshake_body(hp.host, hp.port)); !w) return fail(std::move(w.error()));
  if (auto w = write_frame(*stream, std::string(1, '\0')); !w) return fail(std::move(w.error()));

  // Reads the length one byte at a time, so that nothing of the frame behind it is consumed.
  auto frame_len = varint_from([&]() -> Result<std::uint8_t> {
    std::uint8_t b = 0;
    if (auto r = stream->read_exact({&b, 1}); !r) return fail(std::move(r.error()));
    return b;
  });
  if (!frame_len) return fail(std::move(frame_len.error()).context("read resp len"));
  const std::uint64_t n = widen(*frame_len);
  // The peer chooses this length, so it is bounded before the buffer is allocated. Zero is refused
  // because a frame holds at least a packet id.
  if (n < 1 || n > kMaxStatusFrame) return fail("unreasonable response length: " + std::to_string(n));
  std::vector<std::uint8_t> frame(n);
  if (auto r = stream->read_exact(frame); !r) return fail(std::move(r.error()).context("read frame"));
  stream->close();

  ByteCursor cursor{frame};
  auto id = read_varint(cursor);
  if (!id) return fail(std::move(id.error()).context("read pkt id"));
  if (*id != 0) return fail("unexpected packet id: " + std::to_string(*id));
  auto text = read_mc_string(cursor);
  if (!text) return fail(std::move(text.error()).context("read json string"));
  // Taken before the JSON is parsed, so parsing time stays out of the latency.
  const auto elapsed = TcpStream::Clock::now() - start;

  auto doc = parse_status_json(*text);
  if (!doc) return fail(std::move(doc.error()).context("parse status json: " + std::string(first_chars(*text, 100))));
  ServerPing p = read_status_document(*doc);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  // Whole milliseconds, rounded down: 1.2349 s is 1 * 1000 + 234900000 / 1000000 = 1234.
  p.latency_ms = static_cast<std::int64_t>(secs.count()) * 1000 + nanos.count() / 1'000'000;
  return p;
}

void ping_server_status(const Sender<ServerPing>& tx, PingTargets targets, const PingOptions& options) {
  for (auto& [id, address] : targets) {
    auto result = query_server_status(address, options);
    ServerPing p;
    if (result) p = std::move(*result);
    else p.error = result.error().text();
    // Set on success and failure alike, so the receiver can match each result to its instance.
    p.instance_id = std::move(id);
    if (!tx.send(std::move(p))) return;
  }
}

Receiver<ServerPing> spawn_server_pings(PingTargets targets, PingOptions options) {
  auto [tx, rx] = channel<ServerPing>();
  (void)spawn_named("ozo-mc-ping", [tx = std::move(tx), targets = std::move(targets), options]() mutable {
    ping_server_status(tx, std::move(targets), options);
  });
  // A structured binding is not moved implicitly on return, so the move must be spelled out.
  return std::move(rx);
}

}  // namespace ozo
