/*
 * Downloads one file into a temporary file beside its destination, checks its SHA-256 and gives it
 * to the pool. download_file_with_retries skips a file already in place, creates the folder and
 * calls download_file_resumable up to kFileAttempts times, turning from the CDN to the backend
 * after repeated digest mismatches. The temporary file carries state between attempts: a broken
 * transfer leaves it for the next attempt to resume, while a mismatch deletes it so that the next
 * starts from zero. The stop flag is checked before each attempt and each body read.
 */
#include "sync/download.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/sha256.h"
#include "core/web_url.h"
#include "platform/file.h"
#include "sync/digest.h"
#include "sync/pool.h"
#include "sync/sync_messages.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

long long ms_since(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

Error sys_error(int err) { return Error(errno_text(err)); }

Error cancelled() { return Error(std::string(kCancelledText)); }

// The write buffer in front of the temporary file.
class BufferedWriter {
 public:
  // Keeps a reference, so the file must outlive the writer. Nothing is flushed on destruction: the
  // owner must call flush before closing the file, or the buffered bytes are lost.
  explicit BufferedWriter(File& file) : file_(file) { buf_.reserve(kFileWriteBuffer); }

  // errno of a failed write, or 0.
  int write(const char* p, std::size_t n) {
    // Older bytes go out first, which keeps the order in the file.
    if (buf_.size() + n > kFileWriteBuffer) {
      if (int e = flush()) return e;
    }
    // The buffer is empty whenever a piece this large gets here, so it can go straight to the
    // file.
    if (n >= kFileWriteBuffer) return write_all(p, n);
    buf_.insert(buf_.end(), p, p + n);
    return 0;
  }

  int flush() {
    int e = write_all(buf_.data(), buf_.size());
    // Cleared even after a failed write, so a later flush cannot write the same bytes twice.
    buf_.clear();
    return e;
  }

 private:
  int write_all(const char* p, std::size_t n) { return file_.write_all(std::string_view(p, n)); }

  File& file_;
  std::vector<char> buf_;
};

void remove_quietly(const fs::path& p) { (void)remove_file(p); }

bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u < 0x7F);
  });
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits and
    // gives UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// "mod.jar" becomes "mod.jar.tmp" and "README" becomes "README.part.tmp". The name depends on the
// destination alone, which is how a later attempt finds the part already loaded.
fs::path download_tmp_path(const fs::path& dest) {
  std::string name = path_utf8(dest.filename());
  // A leading dot alone does not make an extension (".hidden").
  bool has_ext = name.find('.', 1) != std::string::npos;
  return dest.parent_path() / (name + (has_ext ? ".tmp" : ".part.tmp"));
}

std::optional<std::uint64_t> content_range_start(const std::optional<std::string>& header) {
  if (!header || !visible_ascii(*header)) return std::nullopt;
  std::string_view v = *header;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.starts_with("bytes ")) v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return parse_u64(v.substr(0, dash));
}

std::string file_download_url(const FileDownloadEnv& env, std::string_view cdn, const ManifestFile& file,
                              bool cache_bust) {
  const std::string encoded = percent_encode(file.path, true);
  if (cdn.empty()) {
    return env.backend_base + "/api/launcher/instances/" + env.instance_id + "/files/" + encoded;
  }
  std::string url(cdn);
  url += '/';
  url += env.cdn_prefix.empty() ? env.instance_id : env.cdn_prefix;
  url += '/';
  url += encoded;
  // The first 8 digits of the expected digest make a different URL, so a cache keyed by the full
  // URL does not answer with its stale copy. Backend URLs never carry it.
  if (cache_bust && file.sha256.size() >= 8) {
    url += "?v=";
    url += file.sha256.substr(0, 8);
  }
  return url;
}

Result<void> download_file_resumable(const FileDownloadEnv& env, std::string_view cdn, const ManifestFile& file,
                                     const fs::path& dest, bool cache_bust) {
  const std::string url = file_download_url(env, cdn, file, cache_bust);
  const fs::path tmp = download_tmp_path(dest);

  std::uint64_t offset = 0;
  {
    if (auto st = file_status(tmp, false)) {
      const std::uint64_t size = st->regular() ? st->size : 0;
      // Only a part shorter than the expected file can be resumed. An empty, complete or overlong
      // one is removed and the download starts at 0.
      if (st->regular() && size > 0 && size < file.size) {
        offset = size;
      } else {
        remove_quietly(tmp);
      }
    }
  }

  std::optional<http::Response> response;
  bool resumed = false;
  // Runs at most twice: a wrong range start sets offset to 0, and with offset 0 the range check no
  // longer applies.
  for (;;) {
    http::Request req;
    req.method = http::Method::Get;
    req.url = url;
    // Offsets, sizes and the digest all count the file's own bytes, so the body must not arrive
    // compressed.
    req.headers.emplace_back("Accept-Encoding", "identity");
    if (offset > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    auto sent_at = SteadyClock::now();
    auto r = env.client.send(req, &env.stop);
    if (!r) {
      if (r.error().kind == http::ErrorKind::Cancelled) return std::unexpected(cancelled());
      return std::unexpected(r.error().error.context("GET " + url));
    }
    const int status = r->status();
    append_launcher_log(env.pack_dir, "HTTP " + std::to_string(status) + " in " + std::to_string(ms_since(sent_at)) +
                                          "ms — " + file.path +
                                          (offset > 0 ? " (resume from " + std::to_string(offset) + ")" : ""));
    if (!http::is_success(status)) return std::unexpected(Error("HTTP " + std::to_string(status)));
    // A server that ignores the Range header answers with the whole file; resumed then stays false
    // and the temporary file is written anew.
    if (status == 206 && offset > 0) {
      auto start = content_range_start(r->header("Content-Range"));
      if (start && *start == offset) {
        resumed = true;
        response = std::move(*r);
        break;
      }
      append_launcher_log(env.pack_dir, "206 Content-Range start=" +
                                            (start ? "Some(" + std::to_string(*start) + ")" : std::string("None")) +
                                            " != existing_tmp_size=" + std::to_string(offset) + " for " + file.path +
                                            " — dropping tmp, restarting from 0");
      remove_quietly(tmp);
      offset = 0;
      continue;
    }
    response = std::move(*r);
    break;
  }

  Sha256 sha;
  std::uint64_t count = 0;
  File fd;
  // The digest covers the whole file, so the part on disk is hashed first. Its length also starts
  // count, and the body is then appended behind it.
  if (resumed) {
    FileOptions read_only;
    read_only.no_follow = true;
    auto in = File::open(tmp, read_only);
    if (!in) return std::unexpected(sys_error(in.error()).context("open existing tmp " + path_utf8(tmp)));
    std::vector<char> buf(kFileWriteBuffer);
    for (;;) {
      auto n = in->read(buf.data(), buf.size());
      if (!n) return std::unexpected(sys_error(n.error()).context("read existing tmp"));
      if (*n == 0) break;
      for (std::size_t off = 0; off < *n; off += kNetReadSize) {
        sha.update(buf.data() + off, std::min<std::size_t>(kNetReadSize, *n - off));
      }
      count += *n;
    }
    in->close();
    FileOptions append;
    append.write = append.append = append.no_follow = true;
    auto out = File::open(tmp, append);
    if (!out) return std::unexpected(sys_error(out.error()).context("open tmp for append " + path_utf8(tmp)));
    fd = std::move(*out);
  } else {
    remove_quietly(tmp);
    auto out = File::open(tmp, FileOptions::create_new());
    if (!out) return std::unexpected(sys_error(out.error()).context("create " + path_utf8(tmp)));
    fd = std::move(*out);
  }

  BufferedWriter writer(fd);
  const auto opened_at = SteadyClock::now();
  // Anything past size + 1 bytes cannot match the digest, so it is not read.
  const std::uint64_t cap = file.size == UINT64_MAX ? UINT64_MAX : file.size + 1;
  std::vector<char> piece(kNetReadSize);
  for (;;) {
    // Buffered bytes are flushed before leaving, so the temporary file keeps all that arrived and
    // can be resumed.
    if (env.stop.load()) {
      (void)writer.flush();
      response.reset();
      return std::unexpected(cancelled());
    }
    if (count >= cap) break;
    // With a size of 1000 and 600 bytes resumed, cap is 1001 and at most 401 more bytes are read.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kNetReadSize, cap - count));
    auto n = response->read(std::span<char>(piece.data(), want));
    if (!n) {
      (void)writer.flush();
      if (n.error().kind == http::ErrorKind::Cancelled) return std::unexpected(cancelled());
      return std::unexpected(n.error().error.context("read body"));
    }
    // A body that ends too early without an error leaves the loop the same way; the digest
    // comparison catches it.
    if (*n == 0) break;
    sha.update(piece.data(), *n);
    if (int e = writer.write(piece.data(), *n)) return std::unexpected(sys_error(e).context("write " + path_utf8(tmp)));
    count += *n;
    // Counts bytes as they arrive, without the resumed part. A failed attempt does not take them
    // back, so a file loaded twice counts twice.
    env.downloaded_bytes.fetch_add(*n);
  }
  response.reset();
  if (int e = writer.flush()) return std::unexpected(sys_error(e).context("flush " + path_utf8(tmp)));
  append_launcher_log(env.pack_dir,
                      "body " + std::to_string(count) + " B in " + std::to_string(ms_since(opened_at)) + "ms — " + file.path);
  // Closed before the pool gets the path, and a close error counts as a failed write.
  if (int e = fd.close(); e != 0) return std::unexpected(sys_error(e).context("flush " + path_utf8(tmp)));

  const std::string got = sha.hex();
  if (!sha256_equal(got, file.sha256)) {
    remove_quietly(tmp);
    append_launcher_log(env.pack_dir, "HASH MISMATCH " + file.path + " expected=" + file.sha256 + " got=" + got);
    return std::unexpected(Error("sha256 mismatch (expected " + file.sha256 + ", got " + got + ")"));
  }

  if (auto r = pool_insert_tmp(env.data_dir, file.sha256, tmp, dest, file.path); !r) {
    return std::unexpected(std::move(r.error()).context("pool promote " + path_utf8(tmp) + " -> " + path_utf8(dest)));
  }
  append_launcher_log(env.pack_dir, "done: " + file.path);
  return {};
}

bool regular_file_of_size(const fs::path& path, std::uint64_t size) {
  auto st = file_status(path, false);
  return st && st->regular() && st->size == size;
}

// The pre-link record must name the same digest as the manifest; a null map means nothing was
// pre-linked. Whether the file is still there is for the caller to test.
bool prelinked_here(const std::unordered_map<std::string, std::string>* prelinked, const ManifestFile& file) {
  if (!prelinked) return false;
  auto it = prelinked->find(file.path);
  return it != prelinked->end() && sha256_equal(it->second, file.sha256);
}

Result<void> download_file_with_retries(const FileDownloadEnv& env, const ManifestFile& file) {
  if (env.stop.load()) return std::unexpected(cancelled());
  auto joined = safe_manifest_join(env.pack_dir, file.path);
  if (!joined) return std::unexpected(std::move(joined.error()).context("manifest path rejected: " + file.path));
  const fs::path dest = *joined;

  if (prelinked_here(env.prelinked, file) && regular_file_of_size(dest, file.size)) {
    append_launcher_log(env.pack_dir, "skip (pre-linked): " + file.path);
    return {};
  }
  {
    if (auto st = file_status(dest, false); st && st->regular()) {
      // Hashing is tried only when the length already fits; a file that differs or cannot be read
      // is downloaded.
      if (st->size == file.size) {
        auto digest = file_sha256_hex(dest);
        if (digest && sha256_equal(*digest, file.sha256)) {
          append_launcher_log(env.pack_dir, "skip (hash ok): " + file.path);
          return {};
        }
      }
    }
  }

  if (dest.has_parent_path())
    if (int e = make_directories(dest.parent_path()))
      return std::unexpected(Error(errno_text(e)).context("create " + path_utf8(dest.parent_path())));

  std::string cdn = env.cdn_base;
  bool cache_bust = false;
  int cdn_sha_failures = 0;
  Error last;
  for (int i = 1; i <= kFileAttempts; ++i) {
    if (env.stop.load()) return std::unexpected(cancelled());
    auto r = download_file_resumable(env, cdn, file, dest, cache_bust);
    if (r) {
      if (i >= 2) append_launcher_log(env.pack_dir, "retry OK on attempt " + std::to_string(i) + ": " + file.path);
      return {};
    }
    const std::string text = r.error().text();
    append_launcher_log(env.pack_dir, "attempt " + std::to_string(i) + "/" + std::to_string(kFileAttempts) +
                                          " failed for " + file.path + ": " + text);
    // Matches the text of the error built in download_file_resumable; rewording that message would
    // disable both the cache bypass and the fallback.
    if (!cdn.empty() && text.find("sha256 mismatch") != std::string::npos) {
      ++cdn_sha_failures;
      cache_bust = true;
      // The first mismatch only adds the "?v=" query. Reaching the limit empties cdn, which makes
      // file_download_url choose the backend. Other errors in between do not reset the count.
      if (cdn_sha_failures >= kCdnShaFailuresBeforeFallback) {
        append_launcher_log(env.pack_dir, "cdn sha mismatch x2 for " + file.path + ", falling back to backend");
        cdn.clear();
        cache_bust = false;
      }
    } else {
      cache_bust = false;
    }
    last = std::move(r.error());
    // The pause doubles: one base pause after attempt 1, two after attempt 2, four after attempt
    // 3, and none after the last.
    if (i < kFileAttempts) env.clock.sleep_for(kFileRetryBasePause * (1 << (i - 1)));
  }
  return std::unexpected(std::move(last));
}

}  // namespace ozo
