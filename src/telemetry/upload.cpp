/*
 * Sends the session's id, snapshot and new log bytes to the backend as one multipart POST,
 * repeated by a background loop. The state lock is held only while the needed fields are copied,
 * so file reads and the request do not hold up threads that log. Progress passes from one upload
 * to the next through .offsets.json, which is read before the logs and rewritten only after a
 * success status.
 */
#include "telemetry/upload.h"

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "core/http.h"
#include "ozo/deployment.h"
#include "platform/file.h"
#include "telemetry/sampler.h"
#include "core/thread.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

struct LogFile {
  const char* part;
  const char* file;
};

// The part name is both the form field and the key in the saved offsets. Renaming one makes its
// stored offset unfindable, and that log is sent from the start again.
constexpr LogFile kLogs[] = {
    {"launcher_log", "launcher.log"},
    {"minecraft_log", "minecraft.log"},
    {"metrics", "metrics.jsonl"},
    {"events", "events.jsonl"},
};

// Up to `cap` bytes from `offset` on; bytes appended since the size was taken
// are read too (within the cap).
std::optional<std::string> read_tail(const fs::path& path, std::uint64_t offset, std::uint64_t expected,
                                     std::uint64_t cap) {
  // `expected` only sizes the reservation; `cap` is the limit. A read error discards what was
  // already read, so the caller skips this log and its offset stays put.
  auto file = File::open(path);
  if (!file || file->seek(offset) != 0) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(expected, cap)));
  char buf[65536];
  while (out.size() < cap) {
    // With a cap of 100,000 and full reads, the first asks for 65,536 bytes and the second for
    // 34,464.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, cap - out.size()));
    auto n = file->read(buf, want);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace

Result<void> upload_telemetry(TelemetryState& state) {
  std::string token, backend_url, session_id;
  fs::path dir;
  SystemSnapshot snapshot;
  {
    TelemetryState::Guard guard(state);
    if (state.broken) return fail(Error("poisoned lock: another task failed inside").context("lock poisoned"));
    if (!state.upload_token) return fail("no token");
    token = *state.upload_token;
    backend_url = state.backend_url;
    session_id = state.session_id;
    dir = state.session_dir;
    snapshot = state.snapshot;
  }

  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(8);
  options.request_timeout = std::chrono::seconds(30);
  options.user_agent = "ozo-launcher/" + std::string(deployment::kLauncherVersion);
  auto client = http::Client::create(std::move(options));
  if (!client) return fail(std::move(client.error()).context("http build"));

  std::vector<http::MultipartPart> parts;
  parts.push_back({"session_id", std::nullopt, "", session_id});
  parts.push_back({"system", std::nullopt, "", snapshot_json_compact(snapshot)});

  UploadOffsets offsets;
  if (auto text = read_file(dir / ".offsets.json")) offsets = parse_offsets(*text);

  for (const auto& log : kLogs) {
    fs::path path = dir / log.file;
    auto st = file_status(path);
    if (!st) continue;
    const std::uint64_t size = st->size;
    auto found = offsets.find(log.part);
    // A log without a saved offset is sent from its first byte.
    std::uint64_t offset = found == offsets.end() ? 0 : found->second;
    // Also skips a log that shrank below its offset until it grows past it.
    if (offset >= size) continue;
    // A bounded tail keeps a runaway log from filling memory; the rest goes
    // with the next uploads.
    auto tail = read_tail(path, offset, size - offset, state.env.max_tail_bytes);
    if (!tail || tail->empty()) continue;
    // Computed before the tail is moved into the parts. From offset 1,000 in a log of 6,000,000
    // bytes, a full 4 MiB tail gives 4,195,304, where the next upload continues.
    std::uint64_t next = offset + tail->size() >= size ? size : offset + tail->size();
    parts.push_back({log.part, std::string(log.file), "text/plain", std::move(*tail)});
    // Changes only the copy in memory; the early returns below leave the saved file as it was.
    offsets[log.part] = next;
  }

  http::Request request;
  request.method = http::Method::Post;
  request.url = http::join_url(backend_url, "/api/launcher/telemetry/upload");
  request.bearer_token = std::move(token);
  request.body = std::move(parts);
  auto response = client->send(request);
  if (!response) return fail(std::move(response.error().error).context("post"));
  int status = response->status();
  if (!http::is_success(status)) {
    auto phrase = http::reason_phrase(status);
    return fail("HTTP " + std::to_string(status) + " " +
                (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase)));
  }
  (void)write_file_atomic(dir / ".offsets.json", offsets_json(offsets));
  return {};
}

void telemetry_upload_loop(std::weak_ptr<TelemetryState> weak) {
  std::shared_ptr<Clock> clock;
  std::chrono::nanoseconds first{}, period{};
  {
    // The strong pointer ends with this block, so the first wait does not keep the state alive.
    // The clock is held separately because the sleeps outlast that pointer.
    auto state = weak.lock();
    if (!state) return;
    clock = state->env.clock;
    first = state->env.first_upload_delay;
    period = state->env.upload_period;
  }
  clock->sleep_for(first);
  while (!stop_requested()) {
    auto state = weak.lock();
    if (!state) return;
    // Comes before the upload so that pending samples are in metrics.jsonl when its size is taken.
    append_metrics(*state);
    (void)upload_telemetry(*state);
    // Without this the thread would own the state through the whole sleep and could not notice
    // that everyone else had let go.
    state.reset();
    clock->sleep_for(period);
  }
}

}  // namespace ozo
