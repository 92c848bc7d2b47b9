// The Minecraft server-list ping: a TCP connection, a handshake into the
// status state, a status request and the JSON status reply. A sweep pings
// its targets one after the other on the thread "ozo-mc-ping" and sends one
// ServerPing per target.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/server_ping.h"
#include "core/channel.h"
#include "core/error.h"
#include "core/json.h"

namespace ozo {

// (instance id, server address) pairs of one sweep, in list order.
using PingTargets = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::int32_t kStatusProtocolVersion = 765;
inline constexpr std::uint16_t kDefaultServerPort = 25565;
inline constexpr std::uint64_t kMaxStatusFrame = 0x40000;   // 262144 bytes
inline constexpr std::uint64_t kMaxStatusString = 0x80000;  // 524288 bytes
// Chat components nested deeper than this add nothing more.
inline constexpr int kMaxChatDepth = 64;

struct PingOptions {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds io_timeout{3000};  // each receive and each send
  // The whole ping, connect to the last byte: a peer that trickles its
  // reply cannot hold the sweep longer than this.
  std::chrono::milliseconds deadline{10000};
};

// Host and port of a server address (trimmed, split at the last ':'; a
// missing or unreadable port is 25565; brackets stay on the host).
struct HostPort {
  std::string host;
  std::uint16_t port = kDefaultServerPort;
  bool operator==(const HostPort&) const = default;
};
HostPort split_server_address(std::string_view address);

// The protocol's variable-length integer, least significant group first.
void write_varint(std::string& out, std::uint32_t value);

// Reads over a received frame.
struct ByteCursor {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};
// The low 32 bits of at most five groups, as signed ("varint byte" when the
// frame ends, "varint too long" after five bytes).
Result<std::int32_t> read_varint(ByteCursor& cursor);
// A VarInt byte length, then that many bytes decoded as UTF-8 (invalid
// sequences become U+FFFD).
Result<std::string> read_mc_string(ByteCursor& cursor);

// The whole handshake frame (length included) and the status request.
std::string handshake_frame(std::string_view host, std::uint16_t port);
std::string status_request_frame();

Result<json::Value> parse_status_json(std::string_view text);
// Plain text of a description: a string, or a chat component flattened.
std::string describe_to_plain_text(const json::Value* description);
// Appends "text" and "translate" of a component, then its "extra" children
// depth first; nothing below kMaxChatDepth levels.
void collect_chat_text(const json::Value& value, std::string& out, int depth = 0);
// Drops every '§' with the character after it, then trims white space.
std::string strip_format_codes(std::string_view text);

// The success values of a ping read from the status JSON (instance_id and
// latency_ms left empty).
ServerPing read_status_document(const json::Value& doc);

// One complete ping of one address. The error chain is the raw one
// ("connect 127.0.0.1:1: Connection refused").
Result<ServerPing> query_server_status(std::string_view address, const PingOptions& options = {});

// Body of "ozo-mc-ping": pings each target in order and sends its result;
// a failure is sent as an unreachable ServerPing whose error is the raw
// chain (the App maps it to the user's text when it changes). Stops when the
// receiver is gone.
void ping_server_status(const Sender<ServerPing>& tx, PingTargets targets, const PingOptions& options = {});

// Starts one sweep on "ozo-mc-ping"; the channel closes when it ends (at
// once when the thread cannot start).
Receiver<ServerPing> spawn_server_pings(PingTargets targets, PingOptions options = {});

}  // namespace ozo
