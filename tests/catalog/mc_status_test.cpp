/*
 * Exercises the server status ping from its smallest pieces up to whole sweeps. The first tests
 * feed address splitting, VarInt and string decoding, frame building and chat flattening with
 * fixed inputs. The Ping tests then run query_server_status against a local StatusServer whose
 * reply bytes, delays and closing are scripted, and compare the full error text. The PingSweep
 * tests add the channel that carries one result per target, in target order, and closes at the
 * end.
 */
#include "catalog/mc_status.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/tcp_stream.h"
#include "support/status_server.h"
#include "support/system_traits.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::raw_frame;
using test::status_reply_frame;
using test::StatusBehaviour;
using test::StatusServer;

// The loop variable must be unsigned: with a signed char, a byte from 0x80 up would shift to a
// negative index into kDigits. 0xFD gives index 15 and 13, so "FD".
std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Takes ints so that values such as 0xFF and character literals can stand in one list; each is
// narrowed to a single byte.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// The lambda keeps its own copy of the bytes, because the server asks for the reply after this
// function has returned.
StatusBehaviour replying(std::string raw) {
  return {.reply = [raw] { return raw; }};
}

// The Part's limits; the silent and trickling servers get shorter ones below
// so they cost little.
const PingOptions kQuick{};

// An unexpected success is recorded as a test failure and gives an empty string, so error() is
// never read from a result that holds a value.
std::string ping_error(const StatusServer& server, const PingOptions& options = kQuick) {
  auto r = query_server_status(server.address(), options);
  EXPECT_FALSE(r.has_value()) << "reachable";
  return r ? std::string() : r.error().text();
}

// A port that does not fit 16 bits or does not parse falls back to 25565, yet the host is still
// cut at the colon: "h:65536" gives "h". Brackets stay in the host, and a bare "::1" is split like
// any other text, into ":" and port 1.
TEST(ServerAddress, SplitsAtTheLastColonWithPort25565AsFallback) {
  struct Case {
    std::string_view address;
    HostPort expected;
  } cases[] = {
      {"play.example.org", {"play.example.org", 25565}},
      {"play.example.org:25570", {"play.example.org", 25570}},
      {"  play.example.org:25570 \t", {"play.example.org", 25570}},
      {"h:", {"h", 25565}},
      {"h:abc", {"h", 25565}},
      {"h:-1", {"h", 25565}},
      {"h:65535", {"h", 65535}},
      {"h:65536", {"h", 25565}},
      {"h:99999999999999999999", {"h", 25565}},
      {"h:+25570", {"h", 25570}},
      {"h:+", {"h", 25565}},
      {"h:1 2", {"h", 25565}},
      {"[::1]:25570", {"[::1]", 25570}},
      {"::1", {":", 1}},
      {"", {"", 25565}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_server_address(c.address), c.expected) << c.address;
}

// Seven bits go into each byte, lowest first, and the top bit says that another byte follows.
// 25565 has low bits 0x5D, sent as DD; the rest is 199, whose low bits 0x47 go out as C7, and the
// last 1 as 01.
TEST(VarInt, WritesAndReadsTheProtocolForm) {
  struct Case {
    std::uint32_t value;
    std::string_view wire;
  } cases[] = {
      {0, "00"},          {1, "01"},          {127, "7F"},           {128, "80 01"},
      {765, "FD 05"},     {25565, "DD C7 01"}, {0x7FFFFFFF, "FF FF FF FF 07"},
      {0xFFFFFFFF, "FF FF FF FF 0F"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_varint(out, c.value);
    EXPECT_EQ(hex_text(out), c.wire) << c.value;
    ByteCursor cursor{{reinterpret_cast<const std::uint8_t*>(out.data()), out.size()}};
    auto back = read_varint(cursor);
    ASSERT_TRUE(back.has_value());
    // read_varint returns a signed value, so 0xFFFFFFFF comes back as -1 and needs the cast to
    // match.
    EXPECT_EQ(static_cast<std::uint32_t>(*back), c.value);
    // The reader must stop right behind the number, since the next field is read from the same
    // cursor.
    EXPECT_EQ(cursor.pos, out.size());
  }

  // The variant holds either the decoded number or the exact error text. Only four bits of the
  // fifth byte fit into 32: 0x08 shifted by 28 sets just the sign bit and gives INT32_MIN. A sixth
  // byte is refused as too long.
  struct Bad {
    std::string wire;
    std::variant<std::int32_t, std::string> expected;
  } reads[] = {
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), std::int32_t(-1)},  // the fifth byte's top bits wrap away
      {bytes({0x80, 0x80, 0x80, 0x80, 0x08}), std::int32_t(INT32_MIN)},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), std::string("varint too long")},
      {bytes({0x80}), std::string("varint byte: failed to fill whole buffer")},
      {std::string(), std::string("varint byte: failed to fill whole buffer")},
  };
  for (const auto& c : reads) {
    ByteCursor cursor{{reinterpret_cast<const std::uint8_t*>(c.wire.data()), c.wire.size()}};
    auto got = read_varint(cursor);
    if (std::holds_alternative<std::int32_t>(c.expected)) {
      ASSERT_TRUE(got.has_value()) << hex_text(c.wire);
      EXPECT_EQ(*got, std::get<std::int32_t>(c.expected));
    } else {
      ASSERT_FALSE(got.has_value()) << hex_text(c.wire);
      EXPECT_EQ(got.error().text(), std::get<std::string>(c.expected));
    }
  }
}

// The length prefix counts raw bytes, here 4 including the invalid 0xFF. The replacement character
// takes three bytes in UTF-8, so the decoded string is longer than the prefix says.
TEST(McString, DecodesLossilyAndChecksItsLength) {
  const std::string frame = bytes({0x04, 'o', 'k', 0xFF, '!'});
  ByteCursor cursor{{reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()}};
  auto s = read_mc_string(cursor);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, "ok\uFFFD!");

  // The prefix promises five bytes but two follow, so the read must fail and not return a
  // shortened string.
  const std::string past = bytes({0x05, 'a', 'b'});
  ByteCursor c2{{reinterpret_cast<const std::uint8_t*>(past.data()), past.size()}};
  EXPECT_EQ(read_mc_string(c2).error().text(), "read string: failed to fill whole buffer");
}

// The first byte, 0x10, counts the 16 bytes behind it: packet id 0, version 765 as FD 05, host
// length 9, nine host bytes, the port and a final 1. The port is two bytes with the high one first
// (63 DD), not a VarInt.
TEST(Handshake, GoldenBytes) {
  EXPECT_EQ(hex_text(handshake_frame("127.0.0.1", 25565)), "10 00 FD 05 09 31 32 37 2E 30 2E 30 2E 31 63 DD 01");
  EXPECT_EQ(hex_text(status_request_frame()), "01 00");
}

// A component gives its "text", then its "translate", then its "extra" entries in order; values of
// the wrong type count as nothing. Trimming happens once on the joined text: "Gold and" and "
// plain " keep the space between them and lose the last one.
TEST(Description, FlattensChatComponentsAndDropsFormatCodes) {
  struct Case {
    std::string_view json;
    std::string_view plain;
  } cases[] = {
      {R"("§aЗелёный §lсервер  ")", "Зелёный сервер"},
      {R"("  §")", ""},
      {R"("a§")", "a"},
      {R"("§Жx")", "x"},  // the character after the sign is dropped whatever its length
      {R"({"text":"A","extra":[{"text":"B"},"C",{"translate":"D","extra":[{"text":"E"}]}]})", "ABDE"},
      {R"({"text":"X","translate":"Y"})", "XY"},
      {R"({"text":5,"translate":null,"extra":{"text":"no"}})", ""},
      {R"({"text":"§6Gold §rand","extra":[{"text":" plain "}]})", "Gold and plain"},
      {R"(["A"])", ""},
      {"42", ""},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v.has_value()) << c.json;
    EXPECT_EQ(describe_to_plain_text(&*v), c.plain) << c.json;
  }
  // A null pointer, used for a missing description, gives empty text.
  EXPECT_EQ(describe_to_plain_text(nullptr), "");
}

// Each of the 200 levels adds one "x", so the length of the result shows how deep the walk went.
// The parser has to accept the whole document; the bound belongs to the flattening.
TEST(Description, DeepNestingStopsAtTheDepthBound) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += R"({"text":"x","extra":[)";
  deep += "{}";
  for (int i = 0; i < 200; ++i) deep += "]}";
  auto v = json::parse(deep);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(describe_to_plain_text(&*v), std::string(kMaxChatDepth, 'x'));
}

// Any document that parses counts as reachable, even an array or a plain string. Counts that are
// negative, fractional or text become 0, while a large integer keeps its low 32 bits: 4294967301
// is 2^32 + 5 and reads as 5.
TEST(StatusDocument, ReadsCountsVersionAndDescription) {
  struct Case {
    std::string_view json;
    std::int64_t online, max;
    std::string_view version;
  } cases[] = {
      {R"({"players":{"online":3,"max":20},"version":{"name":"1.20.1"}})", 3, 20, "1.20.1"},
      {R"({"players":{"online":-3,"max":2.5}})", 0, 0, ""},
      {R"({"players":{"online":4294967301,"max":"20"},"version":{"name":7}})", 5, 0, ""},
      {R"({"players":[1,2]})", 0, 0, ""},
      {R"([1,2,3])", 0, 0, ""},
      {R"("just text")", 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v.has_value()) << c.json;
    ServerPing p = read_status_document(*v);
    EXPECT_TRUE(p.reachable) << c.json;
    EXPECT_EQ(p.players_online, c.online) << c.json;
    EXPECT_EQ(p.players_max, c.max) << c.json;
    EXPECT_EQ(p.version_name, c.version) << c.json;
  }
}

// ---------------------------------------------------------------------------
// Against a real status server

TEST(Ping, ReadsAGoodReplyOverIPv4AndIPv6) {
  const std::string doc =
      R"({"version":{"name":"Paper 1.20.1","protocol":763},"players":{"online":7,"max":50},)"
      R"("description":{"text":"§aДобро ","extra":[{"text":"пожаловать"}]}})";
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    StatusServer server(replying(status_reply_frame(doc)), ipv6);
    // The added spaces show that a padded address works for the whole ping, not just in the
    // splitter.
    auto p = query_server_status("  " + server.address() + " ");
    ASSERT_TRUE(p.has_value()) << p.error().text();
    EXPECT_TRUE(p->reachable);
    EXPECT_EQ(p->players_online, 7);
    EXPECT_EQ(p->players_max, 50);
    EXPECT_EQ(p->version_name, "Paper 1.20.1");
    EXPECT_EQ(p->description, "Добро пожаловать");
    EXPECT_TRUE(p->error.empty());
    EXPECT_GE(p->latency_ms, 0);

    // The host goes out exactly as split, brackets included.
    const std::string host = ipv6 ? "[::1]" : "127.0.0.1";
    // The handshake and the status request arrive as one recorded entry, back to back, which is
    // why the expected bytes end in 01 00.
    const auto seen = server.received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(hex_text(seen[0]), hex_text(handshake_frame(host, static_cast<std::uint16_t>(server.port())) + bytes({1, 0})));
  }
}

TEST(Ping, EveryMalformedReplyFailsWithItsChain) {
  // Packet id (1 byte) + length VarInt (3 bytes) + text = 262144 bytes.
  const std::string big_json = "{}" + std::string(kMaxStatusFrame - 1 - 3 - 2, ' ');
  // Each layer puts its own step in front of the error, so the text tells where reading stopped. A
  // negative length is printed as an unsigned 64-bit number, hence 18446744073709551615 for -1.
  // The frame limit is 262144 and the string limit 524288; 81 80 20 decodes to 524289 and is
  // refused for its size before the lack of bytes matters.
  struct Case {
    std::string name;
    std::string reply;
    std::string error;  // empty: success
  } cases[] = {
      {"frame length 0", bytes({0x00}), "unreasonable response length: 0"},
      {"frame length 262145", bytes({0x81, 0x80, 0x10}), "unreasonable response length: 262145"},
      {"negative frame length", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
       "unreasonable response length: 18446744073709551615"},
      {"frame length of six bytes", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), "read resp len: varint too long"},
      {"262144 bytes accepted", status_reply_frame(big_json), ""},
      {"short frame", bytes({0x0A, 0x00, 0x02}), "read frame: failed to fill whole buffer"},
      {"close after the request", std::string(), "read resp len: varint byte: failed to fill whole buffer"},
      {"wrong packet id", raw_frame(bytes({0x01, 0x02}) + "{}"), "unexpected packet id: 1"},
      {"packet id past the frame", raw_frame(bytes({0x80})), "read pkt id: varint byte: failed to fill whole buffer"},
      {"packet id too long", raw_frame(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00})), "read pkt id: varint too long"},
      {"json length past the frame", raw_frame(bytes({0x00})),
       "read json string: varint byte: failed to fill whole buffer"},
      {"json length above the limit", raw_frame(bytes({0x00, 0x81, 0x80, 0x20})),
       "read json string: string too long: 524289"},
      {"negative json length", raw_frame(bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})),
       "read json string: string too long: 18446744073709551615"},
      {"json past the frame", raw_frame(bytes({0x00, 0x10}) + "{}"),
       "read json string: read string: failed to fill whole buffer"},
      {"trailing bytes ignored", raw_frame(bytes({0x00, 0x02}) + "{}garbage"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusServer server(replying(c.reply));
    auto r = query_server_status(server.address(), kQuick);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not touched on a
      // success.
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(Ping, UnparsableJsonQuotesItsFirstHundredCharacters) {
  {
    // With empty text nothing stands between the prefix and the next ": ", which gives the two
    // separators in a row.
    StatusServer server(replying(status_reply_frame("")));
    EXPECT_TRUE(ping_error(server).starts_with("parse status json: : ")) << ping_error(server);
  }
  std::string text;
  // The letter takes two bytes, so a cut after 100 bytes would keep 50 letters; the expected text
  // needs 100.
  for (int i = 0; i < 150; ++i) text += "ж";
  text += "{";
  StatusServer server(replying(status_reply_frame(text)));
  const std::string e = ping_error(server);
  std::string quoted = "parse status json: ";
  for (int i = 0; i < 100; ++i) quoted += "ж";
  quoted += ": ";
  EXPECT_TRUE(e.starts_with(quoted)) << e;
  // The parser's own message must follow the quote; its wording is left open.
  EXPECT_GT(e.size(), quoted.size());
}

TEST(Ping, SilentTricklingRefusedAndClosingPeersFailWithoutStallingOrSignals) {
  {
    StatusServer silent({.silent = true});
    // Nothing is ever sent, so the limit on a single receive ends the ping, at the first byte of
    // the length.
    const PingOptions opts{.io_timeout = 300ms};
    EXPECT_EQ(ping_error(silent, opts), "read resp len: varint byte: " + timed_out_text());
  }
  {
    // One byte every 100 ms never trips the receive limit; only the overall
    // deadline ends the ping.
    StatusServer trickle({.reply = [] { return status_reply_frame(std::string(4000, ' ') + "{}"); }, .drip = 100ms});
    // The receive limit is set above the deadline so that it cannot be what fires. At one byte per
    // 100 ms the 4002 characters of text would need over 400 seconds; the length prefix gets
    // through early, hence "read frame".
    const PingOptions opts{.io_timeout = 2000ms, .deadline = 1500ms};
    EXPECT_EQ(ping_error(trickle, opts), "read frame: deadline exceeded");
  }
  {
    test::RefusingPort port;
    auto r = query_server_status("127.0.0.1:" + std::to_string(port.port()), kQuick);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "connect 127.0.0.1:" + std::to_string(port.port()) + ": " + test::kConnectionRefused);
  }
  // A peer that resets at once: the ping fails with an error value; a write
  // into the reset socket must not raise SIGPIPE (which would end the test run).
  for (int i = 0; i < 5; ++i) {
    StatusServer closing({.close_at_once = true});
    // Which step notices the closed connection depends on timing, so any error text will do, and
    // five rounds give different timings a chance.
    EXPECT_FALSE(ping_error(closing).empty());
  }
}

TEST(PingSweep, SendsOneResultPerTargetInOrderWithRawChains) {
  StatusServer good(replying(status_reply_frame(R"({"players":{"online":2,"max":10}})")));
  test::RefusingPort refused;
  // The failing target comes second, so its result also shows that a refused connection is
  // reported through the channel and not left out.
  PingTargets targets{{"alpha", good.address()}, {"beta", "127.0.0.1:" + std::to_string(refused.port())}};
  ::testing::internal::CaptureStderr();
  auto rx = spawn_server_pings(std::move(targets), kQuick);
  // The loop ends when the channel is closed, so the sweep has sent all it will send before the
  // log is read.
  std::vector<ServerPing> got;
  while (auto p = rx.recv()) got.push_back(std::move(*p));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].instance_id, "alpha");
  EXPECT_TRUE(got[0].reachable);
  EXPECT_EQ(got[0].players_online, 2);
  EXPECT_EQ(got[1].instance_id, "beta");
  EXPECT_FALSE(got[1].reachable);
  EXPECT_EQ(got[1].players_online, 0);
  // A failed ping keeps zero for players and latency; the cause is found in the error text alone.
  EXPECT_EQ(got[1].latency_ms, 0);
  EXPECT_EQ(got[1].error, "connect 127.0.0.1:" + std::to_string(refused.port()) + ": " + test::kConnectionRefused);
  EXPECT_EQ(log.find("[error-ux]"), std::string::npos) << "the App maps and logs a failure: " << log;
}

TEST(PingSweep, StopsWhenTheReceiverIsGone) {
  StatusServer first(replying(status_reply_frame("{}")));
  StatusServer second(replying(status_reply_frame("{}")));
  auto [tx, rx] = channel<ServerPing>();
  // The receiver goes away before the sweep starts. ping_server_status runs on this thread, so
  // both servers can be inspected as soon as it returns.
  rx.reset();
  ping_server_status(tx, {{"a", first.address()}, {"b", second.address()}}, kQuick);
  // The missing receiver is noticed when the first result is sent, which is after the first ping;
  // the second server must not be contacted.
  EXPECT_EQ(first.received().size(), 1u);
  EXPECT_TRUE(second.received().empty());
}

TEST(PingSweep, AnEmptyTargetListClosesTheChannelAtOnce) {
  // With no target there is nothing to send, and recv must return empty instead of blocking for
  // ever.
  auto rx = spawn_server_pings({});
  EXPECT_FALSE(rx.recv().has_value());
}

}  // namespace
}  // namespace ozo
