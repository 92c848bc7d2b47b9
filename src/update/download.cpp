/*
 * Fetches a release build into memory, preferring to rebuild it from the running executable with a
 * delta patch and falling back to the full file when no patch matches or a step of that route
 * fails. Both routes read the body through the same piecewise loop, which caps its size and
 * reports progress over the channel. Both also end in verify_release before any bytes are
 * returned, and nothing is written to disk here.
 */
#include "update/download.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/files.h"
#include "core/web_url.h"
#include "update/bspatch.h"
#include "update/diagnostics.h"
#include "update/verify.h"

namespace ozo {

namespace {

constexpr std::chrono::milliseconds kReportEvery{150};
constexpr std::size_t kPiece = 64 * 1024;

// Content-Length as a sizing hint: printable ASCII digits, else 0.
std::uint64_t expected_total(const http::Response& resp) {
  auto v = resp.header("Content-Length");
  if (!v || v->empty()) return 0;
  std::string_view s = *v;
  for (char c : s) {
    if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return 0;
  }
  // One leading plus is accepted: "+42" gives 42, while a lone "+" leaves no digits and gives 0.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // Overflow gives 0, the same as no announced size; the value only steers the reservation and
    // the progress figures.
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<unsigned>(c - '0'), &n)) return 0;
  }
  return n;
}

// Content-Length is a sizing hint from the network: it is capped, and a
// reservation the system cannot meet is an error rather than the end of the
// process.
Result<void> reserve_capped(std::string& buf, std::uint64_t want) {
  std::uint64_t n = std::min(want, kMaxReleaseBytes);
  // reserve can throw bad_alloc or length_error; their common base catches both.
  try {
    buf.reserve(static_cast<std::size_t>(n));
  } catch (const std::exception&) {
    return fail("cannot reserve " + std::to_string(n) + " bytes");
  }
  return {};
}

}  // namespace

std::string format_transfer_size(std::uint64_t n) {
  char buf[64];
  // Units are 1024-based: 1023 prints as "1023 B", 1024 as "1.0 KB", 1536 as "1.5 KB" and 1048576
  // as "1.0 MB".
  if (n <= 1023) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 " B", n);
  } else if (n <= 1'048'575) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1'048'576.0);
  }
  return buf;
}

std::string release_url(std::string_view base, std::string_view url) {
  if (is_web_url(url)) return std::string(url);
  // With no trailing slash on base, "/a" and "a" both end up as base + "/a".
  if (url.starts_with("/")) return std::string(base) + std::string(url);
  return std::string(base) + "/" + std::string(url);
}

Result<std::string> download_with_progress(const http::Client& client, std::string_view base,
                                           std::string_view url_or_path, const Sender<UpdateStatus>& tx,
                                           const Clock& clock) {
  std::string url = release_url(base, url_or_path);
  http::Request req;
  req.url = url;
  // Asks for the body without compression, so that the bytes counted below compare with
  // Content-Length and the digest covers the file itself.
  req.headers.emplace_back("Accept-Encoding", "identity");
  auto resp = client.send(req);
  if (!resp) return fail(std::move(resp.error().error).context("GET " + url));
  if (!resp->success()) return fail("HTTP " + std::to_string(resp->status()) + " on " + url);

  const std::uint64_t total = expected_total(*resp);
  std::string buf;
  if (auto r = reserve_capped(buf, total); !r) return fail(std::move(r.error()).context("read body"));
  const MonoTime start = clock.now();
  MonoTime last_report = start;
  std::array<char, kPiece> piece;
  for (;;) {
    auto n = resp->read(piece);
    if (!n) return fail(std::move(n.error().error).context("read body"));
    if (*n == 0) return buf;
    // Tested before the append, so the buffer stays within the limit even when Content-Length was
    // absent or too small.
    if (buf.size() + *n > kMaxReleaseBytes)
      return fail(Error("body exceeds " + std::to_string(kMaxReleaseBytes) + " bytes").context("read body"));
    try {
      buf.append(piece.data(), *n);
    } catch (const std::bad_alloc&) {
      return fail(Error("out of memory at " + std::to_string(buf.size()) + " bytes").context("read body"));
    }
    MonoTime now = clock.now();
    // last_report begins at the start time, so a body that completes within 150 ms sends no
    // report, and the last piece gets no special one.
    if (now - last_report < kReportEvery) continue;
    double secs = std::max(std::chrono::duration<double>(now - start).count(), 0.01);
    // The speed is the average since the start, not of the last piece: 3145728 bytes after 2 s
    // show as 1.5 MB per second.
    double rate = static_cast<double>(buf.size()) / secs;
    // As a double the literal rounds to 2^64, the first value uint64_t cannot hold; converting it
    // would be undefined, so the speed is clamped.
    std::uint64_t speed = rate >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(rate);
    tx.send(UpdateText{"Загрузка: " + format_transfer_size(buf.size()) + " / " + format_transfer_size(total) + " (" +
                       format_transfer_size(speed) + "/с)"});
    tx.send(UpdateProgress{buf.size(), total});
    last_report = now;
  }
}

namespace {

Result<std::string> fetch_delta(const http::Client& client, const FetchContext& ctx, const ReleaseEntry& entry,
                                const DeltaEntry& delta, const Sender<UpdateStatus>& tx) {
  tx.send(UpdateText{"Загрузка дельта-патча…"});
  auto patch = download_with_progress(client, ctx.base, delta.url, tx, *ctx.clock);
  if (!patch) return fail(std::move(patch.error()));
  // Without a digest in the feed the patch goes straight on; the rebuilt bytes still have to pass
  // verify_release.
  if (!delta.sha256.empty()) {
    std::string got = sha256_hex(*patch);
    if (!sha256_equal(got, delta.sha256))
      return fail("delta patch sha mismatch (got " + got + ", want " + delta.sha256 + ")");
  }
  auto old = read_file(ctx.current_exe);
  if (!old) return fail(std::move(old.error()).context("read current exe " + path_utf8(ctx.current_exe)));
  tx.send(UpdateText{"Применение патча…"});
  auto header = read_bsdiff_header(*patch, kMaxReleaseBytes);
  if (!header) return fail(std::move(header.error()).context("patch header"));
  // The larger size is the reservation hint, so an entry with size 0 still reserves by the old
  // file's length.
  auto rebuilt = apply_bsdiff(*old, *patch, *header, std::max<std::uint64_t>(old->size(), entry.size));
  if (!rebuilt) return fail(std::move(rebuilt.error()).context("patch apply"));
  if (auto ok = verify_release(*rebuilt, entry, ctx.pubkey_hex); !ok)
    return fail(std::move(ok.error()).context("delta candidate verify"));
  return rebuilt;
}

}  // namespace

Result<std::string> fetch_release(const http::Client& client, const FetchContext& ctx, const ReleaseEntry& entry,
                                  const Sender<UpdateStatus>& tx) {
  // A patch fits only the exact build it was made from, so the version texts must be equal: "1.2"
  // does not match "1.2.0". The first match is used.
  auto delta = std::find_if(entry.deltas.begin(), entry.deltas.end(),
                            [&](const DeltaEntry& d) { return d.from == ctx.launcher_version; });
  if (delta != entry.deltas.end()) {
    auto rebuilt = fetch_delta(client, ctx, entry, *delta, tx);
    if (rebuilt) return rebuilt;
    updater_log("delta " + delta->from + "→" + entry.version + " провалилась (" + rebuilt.error().text() +
                "); fallback на full");
  }
  tx.send(UpdateText{"Загрузка обновления…"});
  auto full = download_with_progress(client, ctx.base, entry.url, tx, *ctx.clock);
  if (!full) return fail(std::move(full.error()));
  if (auto ok = verify_release(*full, entry, ctx.pubkey_hex); !ok)
    return fail(std::move(ok.error()).context("full-download verify"));
  return full;
}

}  // namespace ozo
