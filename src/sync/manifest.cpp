/*
 * Fetches the manifest of an instance from the backend, parses its JSON and turns the file paths
 * in it into places below the pack folder. A fetch derives host and port from the address, tests
 * the TCP connection, sends the GET and reads the body piece by piece with status messages, then
 * hands the text to the parser. Parsing checks the shape of each record and the form of each
 * digest, and refuses two entries that lead to the same file. The path join is separate and is
 * applied by whoever touches the disk.
 */
#include "sync/manifest.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "backend/api.h"
#include "core/files.h"
#include "core/http.h"
#include "core/web_url.h"
#include "platform/file.h"
#include "platform/tcp_stream.h"
#include "sync/digest.h"
#include "sync/sync_messages.h"

namespace ozo {

namespace fs = std::filesystem;

std::uint64_t Manifest::total_bytes() const {
  std::uint64_t sum = 0;
  for (const auto& f : files) sum += f.size;
  return sum;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Records come as objects or as arrays of their values in declaration order.
std::optional<json::Status> check_record_shape(const json::Value& v, std::string_view name, std::size_t fields,
                                               std::size_t required) {
  std::string expected = "struct " + std::string(name);
  if (v.is_object()) return std::nullopt;
  if (!v.is_array()) return json::invalid_type(v, expected);
  std::size_t n = v.as_array().size();
  if (n < required || n > fields)
    return json::error("invalid length " + std::to_string(n) + ", expected " + expected + " with " +
                       std::to_string(fields) + " elements");
  return std::nullopt;
}

// A digest names a pool file and the repair deletes by it: only 64 hex digits.
json::Status read_digest(const json::Value& v, std::string& out) {
  // Read as a text first, so a value of another JSON type gives that reader's error and not the
  // message about digits.
  if (auto st = json::read_json(v, out); !st) return st;
  if (!is_sha256_hex(out)) return json::invalid_value(v, "64 hexadecimal digits");
  return {};
}

// Gives the digest a type of its own, so that the field reader picks the checking overload below
// instead of the one for plain strings. It points at the target string and must not outlive it.
struct Digest {
  std::string* out;
};
json::Status read_json(const json::Value& v, Digest& d) { return read_digest(v, *d.out); }

}  // namespace

// The order of the calls is also the order of the values in the array form, so a new field belongs
// at the end and the counts in the shape check have to follow. The same holds for the two readers
// below.
json::Status read_json(const json::Value& v, LoaderInfo& out) {
  if (auto bad = check_record_shape(v, "LoaderInfo", 3, 2)) return *bad;
  return json::ObjectReader(v, json::ObjectReader::Form::ObjectOrArray)
      .required("type", out.type)
      .required("version", out.version)
      .field("java_major", out.java_major)
      .finish();
}

json::Status read_json(const json::Value& v, ManifestFile& out) {
  if (auto bad = check_record_shape(v, "ManifestFile", 4, 3)) return *bad;
  Digest digest{&out.sha256};
  return json::ObjectReader(v, json::ObjectReader::Form::ObjectOrArray)
      .required("path", out.path)
      .required("sha256", digest)
      .required("size", out.size)
      .field("category", out.category)
      .finish();
}

// Reads the fields first and compares the paths afterwards, when the whole list is known. Optional
// fields come last, so an array of 5 to 8 values is accepted.
json::Status read_json(const json::Value& v, Manifest& out) {
  if (auto bad = check_record_shape(v, "Manifest", 8, 5)) return *bad;
  auto st = json::ObjectReader(v, json::ObjectReader::Form::ObjectOrArray)
                .required("version", out.version)
                .required("mc_version", out.mc_version)
                .required("loader", out.loader)
                .required("files", out.files)
                .required("main_class", out.main_class)
                .field("minecraft_args", out.minecraft_args)
                .field("cdn_url", out.cdn_url)
                .field("cdn_path_prefix", out.cdn_path_prefix)
                .finish();
  if (!st) return st;
  // Two entries for one file would fight over it in the download and the
  // clean-up; refuse the manifest instead. Where names ignore case, "A.jar"
  // and "a.jar" are one file too.
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(out.files.size());
  for (std::size_t i = 0; i < out.files.size(); ++i) {
    // The key is built from the normalized path, so "mods//a.jar" and "mods\a.jar" collide as
    // "mods/a.jar". The stored index is that of the first entry and goes into the message. The
    // manifest keeps its paths as they were written.
    auto [it, fresh] = seen.emplace(file_name_key(normalized_manifest_path(out.files[i].path)), i);
    // The location is added from the inside out: the field path, the element i, then the list
    // files.
    if (!fresh)
      return std::unexpected(json::ReadError("duplicate path \"" + out.files[i].path + "\" (also files[" +
                                             std::to_string(it->second) + "])")
                                 .in_field("path")
                                 .in_element(i)
                                 .in_field("files"));
  }
  return {};
}

Result<Manifest> parse_manifest(std::string_view body) {
  auto m = json::read<Manifest>(body);
  if (!m) return fail("parse manifest JSON: " + m.error().text());
  return m;
}

// Splits at both kinds of slash, drops empty and "." parts and joins the rest with "/":
// ".\mods//a.jar" becomes "mods/a.jar". A ".." part is kept as it is, so the result serves for
// comparing names and is no check of where a path leads.
std::string normalized_manifest_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  // The bound includes the size, so the last part is handled like the others. After it, i is size
  // + 1 and the loop ends. An empty path makes one round with an empty part.
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    std::string_view comp = path.substr(i, j - i);
    if (!comp.empty() && comp != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(comp);
    }
    i = j + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Paths

Result<fs::path> safe_manifest_join(const fs::path& pack_dir, std::string_view path) {
  auto absolute = [&] { return fail("absolute or invalid path in manifest: " + std::string(path)); };
  auto disallowed = [&] { return fail("disallowed path component in manifest: " + std::string(path)); };
  if (path.empty() || path.front() == '/' || path.front() == '\\') return absolute();
  // Searched for in the whole text and not just at the start, so "mods/c:/x" is refused as well as
  // "C:\x".
  if (path.find(":\\") != std::string_view::npos || path.find(":/") != std::string_view::npos) return absolute();
  // A NUL would cut the name short at the system call and alias another file.
  if (path.find('\0') != std::string_view::npos) return absolute();

  // Built as one text and made a path once: this runs for every file of
  // every sync and check, and a path appended to part by part reallocates
  // and re-splits at each step.
  const std::string base = path_utf8(pack_dir);
  std::string out = base;
  out.reserve(base.size() + path.size() + 1);
  bool first = true;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    std::string_view comp = path.substr(i, j - i);
    // Moved on before the tests below, because their continue would otherwise examine the same
    // part for ever.
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    // Refused even where it would stay inside: "a/../b" is an error and is not shortened to "b".
    if (comp == "..") return disallowed();
    // A drive prefix ("C:x.jar") at the start.
    if (first && comp.size() >= 2 && comp[1] == ':' &&
        ((comp[0] >= 'A' && comp[0] <= 'Z') || (comp[0] >= 'a' && comp[0] <= 'z')))
      return disallowed();
    // Cleared by the first real part only. In "./C:x.jar" the "." is skipped with the flag still
    // set, so the drive test applies to "C:x.jar".
    first = false;
    // No second slash is added when the folder's text already ends in one, and none at all when
    // that text is empty, which leaves the result relative.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(comp);
  }
  // "." or "./" would name the pack folder itself, and its download's
  // temporary file would land beside it.
  if (first) return fail("path names no file inside the pack: " + std::string(path));

  // Plain names after the folder's own text: the result cannot leave it; the
  // check stays as the last guard.
  if (!out.starts_with(base) || (out.size() > base.size() && !base.empty() && base.back() != '/' &&
                                 out[base.size()] != '/'))
    return fail("path escapes pack_dir: " + std::string(path));
  return path_from_utf8(out);
}

// ---------------------------------------------------------------------------
// Fetch

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Decimal with at most a leading "+", nothing else.
template <class U>
std::optional<U> parse_unsigned(std::string_view text) {
  // from_chars does not accept a plus sign, so one is removed here. A second one, as in "++5",
  // still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  U value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: the error code catches overflow and text without leading digits, while
  // the end pointer catches leftovers, as in "12ab".
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The length serves for the status text and the first buffer size, not as a limit on reading. A
// missing or unreadable header is therefore no error.
std::optional<std::uint64_t> announced_length(const http::Response& resp) {
  auto v = resp.header("Content-Length");
  if (!v) return std::nullopt;
  for (char c : *v) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tab and printable ASCII may pass to the number parser. Any other byte makes the header count
    // as unreadable.
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
  }
  return parse_unsigned<std::uint64_t>(*v);
}

void send_status(const Sender<SyncEvent>& events, std::string text) { events.send(SyncEvent::status(std::move(text))); }

// Connects to each resolved address in turn; the first success ends the probe.
Result<void> probe_tcp(const ProbeTarget& target) {
  auto addresses = resolve_tcp(target.host, target.port);
  if (!addresses) return fail("DNS lookup failed: " + addresses.error().text());
  if (addresses->empty()) return fail("DNS lookup returned no addresses");

  std::string last = "no address tried";
  for (const SocketAddress& address : *addresses) {
    // The 6 s apply to each address and there is no common deadline, so three silent addresses can
    // take about 18 s. The stream is closed again at once, and the request below makes its own
    // connection.
    auto stream = TcpStream::connect(address, std::chrono::milliseconds(6000), TcpStream::Clock::time_point::max());
    if (stream) return {};
    // Overwritten on each failure, so the message reports the address tried last.
    last = stream.error().text();
  }
  return fail("TCP connect failed: " + last);
}

// A manifest larger than this is not a manifest this launcher can handle.
constexpr std::size_t kManifestBodyCap = 64u * 1024 * 1024;
// How far an announced Content-Length is trusted for the up-front buffer.
constexpr std::size_t kReserveCap = 16u * 1024 * 1024;

}  // namespace

// Works out what the probe connects to. The error shows the address without its trailing slashes.
Result<ProbeTarget> manifest_probe_target(std::string_view backend_url) {
  std::string base = strip_trailing_slashes(backend_url);
  auto target = url_host_port(trim(base));
  if (!target) return fail("invalid backend URL: " + base);
  return ProbeTarget{std::move(target->host), target->port};
}

// Tests the connection before the request, so that an unreachable server is reported separately
// from an HTTP failure. Cancel is looked at between the steps and before each read, and it gives
// the same text wherever it is noticed.
Result<Manifest> fetch_manifest(std::string_view backend_url, std::string_view instance_id,
                                const Sender<SyncEvent>& events, const std::atomic<bool>& cancel, const Clock& clock) {
  // The socket deadlines are real time; only the progress cadence follows `clock`.
  using RealClock = std::chrono::steady_clock;
  const std::string base = strip_trailing_slashes(backend_url);
  auto target = manifest_probe_target(base);
  if (!target) return std::unexpected(std::move(target.error()));

  send_status(events, "Подключение к " + target->host + ":" + std::to_string(target->port) + "…");
  if (cancel.load()) return fail(std::string(kCancelledText));
  if (auto probe = probe_tcp(*target); !probe)
    return fail("Не удалось подключиться к серверу: " + probe.error().text());

  send_status(events, "Подключение установлено, запрашиваю манифест…");
  if (cancel.load()) return fail(std::string(kCancelledText));

  // One limit used three times: as the client's request time-out, as the deadline for the body,
  // and in the check inside the read loop.
  constexpr auto kTotal = std::chrono::seconds(180);
  auto client = http::Client::create({.connect_timeout = std::chrono::seconds(15),
                                      .request_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTotal),
                                      .user_agent = launcher_user_agent()});
  if (!client) return fail("HTTP client init: " + client.error().text());

  const std::string url = base + "/api/launcher/instances/" + std::string(instance_id) + "/manifest";
  const auto request_start = RealClock::now();
  // "identity" asks for an uncompressed body, so Content-Length and the bytes read describe the
  // same amount in the progress text. The cancel flag goes along so that a waiting request can be
  // ended too.
  auto resp = client->send({.method = http::Method::Get, .url = url, .headers = {{"Accept-Encoding", "identity"}}},
                           &cancel);
  if (!resp) {
    if (resp.error().kind == http::ErrorKind::Cancelled) return fail(std::string(kCancelledText));
    return fail("GET " + url + ": " + resp.error().text());
  }
  if (!resp->success()) return fail("manifest: HTTP " + std::to_string(resp->status()));

  // The 180 s cover the whole exchange: a trickling body must not outlive them.
  resp->set_body_deadline(request_start + kTotal);
  const auto announced = announced_length(*resp);
  const std::string total = announced ? format_byte_size(*announced) : "?";
  const MonoTime body_start = clock.now();
  MonoTime last_progress = body_start;
  send_status(events, "Получение манифеста: 0 / " + total + "…");

  std::string body;
  // Reserves the announced size, but 16 MiB at most, so a huge number in the header cannot claim
  // memory before data arrives. Without a length it starts at 512 KiB. The body can still grow
  // beyond either value.
  body.reserve(announced ? static_cast<std::size_t>(std::min<std::uint64_t>(*announced, kReserveCap)) : 524288);
  std::string piece(16384, '\0');
  for (;;) {
    if (cancel.load()) return fail(std::string(kCancelledText));
    auto n = resp->read(std::span<char>(piece.data(), piece.size()));
    if (!n) {
      if (n.error().kind == http::ErrorKind::Cancelled) return fail(std::string(kCancelledText));
      return fail("read manifest body: " + n.error().text());
    }
    // Zero bytes mark the end of the body.
    if (*n == 0) break;
    // Tested before appending, so the body never holds more than the cap. A body of exactly the
    // cap is still accepted.
    if (body.size() + *n > kManifestBodyCap)
      return fail("read manifest body: larger than " + std::to_string(kManifestBodyCap) + " bytes");
    body.append(piece.data(), *n);
    if (RealClock::now() - request_start > kTotal) return fail("read manifest body: total time-out of 180 s passed");
    const MonoTime now = clock.now();
    // At most one message per 200 ms, however small the pieces are. A short body may finish
    // without sending any.
    if (now - last_progress >= std::chrono::milliseconds(200)) {
      // The lower bound of 0.01 s avoids a division by zero when the clock has hardly moved.
      // 3,000,000 bytes after 1.5 s give 2,000,000 per second, the average since the body began.
      double secs = std::max(std::chrono::duration<double>(now - body_start).count(), 0.01);
      auto speed = static_cast<std::uint64_t>(static_cast<double>(body.size()) / secs);
      send_status(events, "Получение манифеста: " + format_byte_size(body.size()) + " / " + total + " (" +
                              format_byte_size(speed) + "/с)");
      last_progress = now;
    }
  }
  send_status(events, "Манифест получен (" + format_byte_size(body.size()) + "), разбираю…");
  // Parsed after the body is complete, so a cut or failed transfer ends in a read error above and
  // no partial manifest is returned from it.
  return parse_manifest(body);
}

}  // namespace ozo
