/*
 * Sorts files into single downloads and chunks, and fetches a chunk with one POST whose answer is
 * unpacked entry by entry as it arrives. download_batch settles files already in place, requests
 * the rest, lets libarchive pull bytes through read_stream, and passes each body with the right
 * size and SHA-256 to pool_insert_bytes. A fault in one entry becomes a result and the loop goes
 * on; a fault in the stream ends the loop, and requested paths without a result are then added as
 * failures. A failed request, a decoder that cannot start or a stop fails the whole chunk.
 */
#include "sync/batch.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/sha256.h"
#include "platform/archive_names.h"
#include "sync/digest.h"
#include "sync/download.h"
#include "sync/pool.h"
#include "sync/sync_messages.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// The reused body buffer starts with this capacity and returns to it after a larger entry, so one
// big file does not hold its memory for the rest of the chunk.
constexpr std::size_t kBodyBufferCapacity = 64 * 1024;
// Most bytes discard reads from one refused entry; archive_read_next_header skips whatever is left
// of a longer body.
constexpr std::size_t kDiscardLimit = 1024 * 1024;
constexpr std::size_t kStreamReadSize = 64 * 1024;
// Room in the compressed stream beyond the decompressed budget: tar headers,
// PAX records, long names and the end-of-archive padding.
constexpr std::uint64_t kStreamSlack = 1024 * 1024;
constexpr std::uint64_t kStreamSlackPerEntry = 8 * 1024;
// Entries beyond the requested ones that a stream may carry before reading
// stops (unexpected entries cost memory in the result list).
constexpr std::size_t kExtraEntries = 64;

// Stops at UINT64_MAX instead of wrapping, so a sum of huge manifest sizes cannot come out as a
// small limit.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Takes the first text of the chain and drops the rest; an empty chain gives an empty string.
std::string outermost(const Error& e) { return e.chain().empty() ? std::string() : e.chain().front(); }

// State libarchive hands back to read_stream on each call. It must outlive the archive that reads
// from it, and raw and cap count bytes of the stream before decompression.
struct StreamSource {
  http::Response* response = nullptr;
  std::vector<char> buf = std::vector<char>(kStreamReadSize);
  std::uint64_t raw = 0;
  std::uint64_t cap = UINT64_MAX;
};

la_ssize_t read_stream(struct archive* a, void* user, const void** out) {
  auto* s = static_cast<StreamSource*>(user);
  // The total is tested before a read, not after it, so the stream can pass cap by up to one
  // buffer before the next call refuses.
  if (s->raw > s->cap) {
    archive_set_error(a, EFBIG, "batch stream larger than %llu bytes", static_cast<unsigned long long>(s->cap));
    return -1;
  }
  auto n = s->response->read(std::span<char>(s->buf.data(), s->buf.size()));
  if (!n) {
    archive_set_error(a, EIO, "%s", n.error().text().c_str());
    return -1;
  }
  s->raw += *n;
  *out = s->buf.data();
  // Zero at the end of the body is passed on as it is, because libarchive takes 0 as end of input
  // and -1 as an error.
  return static_cast<la_ssize_t>(*n);
}

std::string archive_text(struct archive* a) {
  // libarchive returns null when no error text is set, and a std::string must not be built from
  // null.
  const char* e = archive_error_string(a);
  return e ? e : "unknown archive error";
}

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

}  // namespace

BatchPlan plan_batches(const std::vector<ManifestFile>& files) {
  BatchPlan plan;
  std::vector<std::size_t> small;
  // A file of exactly kBatchMaxFileSize still counts as small. Positions keep the order of the
  // input in both lists.
  for (std::size_t i = 0; i < files.size(); ++i) {
    (files[i].size > kBatchMaxFileSize ? plan.large_files : small).push_back(i);
  }
  // 450 small files give chunks of 200, 200 and 50; no small files give no chunk.
  for (std::size_t i = 0; i < small.size(); i += kBatchChunkSize) {
    auto end = std::min(small.size(), i + kBatchChunkSize);
    plan.chunks.emplace_back(small.begin() + static_cast<std::ptrdiff_t>(i), small.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return plan;
}

// Results come in the order pre-checked files, stream entries, files not received. Positions in
// the chunk index the file list unchecked, so each must be below its size.
Result<std::vector<BatchFileResult>> download_batch(const BatchRequest& req, const std::vector<std::size_t>& chunk,
                                                    const std::vector<ManifestFile>& files,
                                                    const BatchProgress& progress) {
  // Holds pointers into the file list, which must stay unchanged during the call. Of two files
  // with the same path the later one wins.
  std::unordered_map<std::string, const ManifestFile*> by_path;
  for (std::size_t pos : chunk) by_path[files[pos].path] = &files[pos];

  std::vector<BatchFileResult> results;
  std::vector<std::string> requested;
  for (std::size_t pos : chunk) {
    const ManifestFile& f = files[pos];
    auto dest = safe_manifest_join(req.pack_dir, f.path);
    if (!dest) {
      results.push_back({f.path, std::unexpected(Error("unsafe path: " + outermost(dest.error())))});
      continue;
    }
    // The size is still compared, so a pre-linked file that has since gone or changed length is
    // requested again.
    if (prelinked_here(req.prelinked, f) && regular_file_of_size(*dest, f.size)) {
      results.push_back({f.path, f.size});
      continue;
    }
    std::error_code ec;
    if (fs::is_regular_file(*dest, ec)) {
      auto size = fs::file_size(*dest, ec);
      // The cheap size test comes first, so only a file of the right length is hashed. A file that
      // cannot be hashed is simply requested.
      if (!ec && size == f.size) {
        auto digest = file_sha256_hex(*dest);
        if (digest && sha256_equal(*digest, f.sha256)) {
          results.push_back({f.path, size});
          continue;
        }
      }
    }
    requested.push_back(f.path);
  }

  // Runs only when nothing needs requesting or once the stream has opened, so a chunk that fails
  // before then has reported no progress.
  auto report_prechecked = [&] {
    for (const auto& r : results) {
      if (r.outcome) progress(r.path, *r.outcome);
    }
  };
  if (requested.empty()) {
    report_prechecked();
    return results;
  }

  const std::string url = req.backend_base + "/api/launcher/instances/" + req.instance_id + "/files-batch";
  http::Request post;
  post.method = http::Method::Post;
  post.url = url;
  post.body = nlohmann::ordered_json{{"paths", requested}};
  auto sent = req.client.send(post, &req.stop);
  if (!sent) {
    if (sent.error().kind == http::ErrorKind::Cancelled) return std::unexpected(Error(std::string(kCancelledText)));
    return std::unexpected(sent.error().error.context("POST " + url));
  }
  if (sent->status() != 200) return std::unexpected(Error("batch HTTP " + std::to_string(sent->status())));

  const std::unordered_set<std::string> requested_set(requested.begin(), requested.end());
  std::uint64_t requested_bytes = 0;
  for (const auto& f : files) {
    if (requested_set.count(f.path)) requested_bytes = sat_add(requested_bytes, f.size);
  }
  // A tenth above the requested sizes: 1,000,000 bytes allow 1,100,000 decompressed.
  const std::uint64_t budget = sat_mul(requested_bytes, 11) / 10;

  StreamSource source;
  source.response = &*sent;
  // For 10 files of 1,000,000 bytes together: 1,100,000 + 1,048,576 + 10 * 8,192 = 2,230,496 bytes
  // of stream.
  source.cap = sat_add(sat_add(budget, kStreamSlack), sat_mul(requested.size(), kStreamSlackPerEntry));
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  if (!a) return std::unexpected(Error("out of memory").context("init zstd"));
  archive_read_support_filter_zstd(a.get());
  archive_read_support_format_tar(a.get());
  prepare_archive_names(a.get());
  if (archive_read_open(a.get(), &source, nullptr, &read_stream, nullptr) != ARCHIVE_OK) {
    return std::unexpected(Error(archive_text(a.get())).context("init zstd"));
  }
  // libarchive also passes uncompressed input through, so without this test a plain tar would be
  // accepted. The filter is known here because opening already reads the first bytes.
  if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_ZSTD) {
    return std::unexpected(Error("stream is not zstd-compressed").context("init zstd"));
  }

  report_prechecked();

  std::uint64_t decompressed = 0;
  std::string body;
  body.reserve(kBodyBufferCapacity);
  std::vector<char> scratch;
  auto discard = [&] {
    scratch.resize(kStreamReadSize);
    std::size_t left = kDiscardLimit;
    while (left > 0) {
      la_ssize_t n = archive_read_data(a.get(), scratch.data(), std::min(left, scratch.size()));
      // An error also just ends the skipping; the next header call meets the broken stream and
      // records it.
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
  };
  const std::size_t max_entries = requested.size() + kExtraEntries;

  for (std::size_t i = 0;; ++i) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Tested before the error codes, because a transfer cut off by the stop flag surfaces as an
    // archive error.
    if (req.stop.load()) return std::unexpected(Error(std::string(kCancelledText)));
    // ARCHIVE_RETRY lies above ARCHIVE_WARN in value and has to be named separately; an entry with
    // a mere warning is processed.
    if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY) {
      results.push_back({"<tar-entry-error-" + std::to_string(i) + ">",
                         std::unexpected(Error("tar entry: " + archive_text(a.get())))});
      break;
    }
    if (i >= max_entries) {
      results.push_back({"<tar-entry-error-" + std::to_string(i) + ">",
                         std::unexpected(Error("tar entry: more entries than requested files"))});
      break;
    }

    // The backend writes UTF-8; a name that cannot be read as UTF-8 ends
    // the stream.
    std::string name;
    if (auto entry_name = archive_entry_name(entry); entry_name && is_valid_utf8(*entry_name)) {
      name = std::move(*entry_name);
    } else {
      results.push_back({"<unknown-after-" + std::to_string(i) + ">",
                         std::unexpected(Error("entry path: entry name is not valid UTF-8"))});
      break;
    }

    // The joined path serves only as a test here; the destination is later built from the manifest
    // path.
    if (auto joined = safe_manifest_join(req.pack_dir, name); !joined) {
      results.push_back({name, std::unexpected(Error("unsafe tar path: " + outermost(joined.error())))});
      discard();
      continue;
    }
    // A symbolic link stands for a file the backend does not have. It becomes a failure, and no
    // link is created.
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      results.push_back({name, std::unexpected(Error("backend MISSING: " + name))});
      continue;
    }
    auto it = by_path.find(name);
    if (it == by_path.end()) {
      results.push_back({name, std::unexpected(Error("unexpected entry in batch"))});
      discard();
      continue;
    }
    const ManifestFile& f = *it->second;
    // An entry with no size or a negative one keeps this maximum and is refused as too large. A
    // declared size below the expected one passes here and fails the comparison after reading.
    std::uint64_t declared = UINT64_MAX;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
      declared = static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    if (declared > f.size) {
      results.push_back({name, std::unexpected(Error("declared entry size " + std::to_string(declared) +
                                                     " exceeds expected " + std::to_string(f.size)))});
      discard();
      continue;
    }

    body.clear();
    // One byte past the expected size is enough to prove a mismatch, so a longer body is not read
    // to its end. An empty file still gets one read, which returns 0.
    const std::uint64_t limit = sat_add(f.size, 1);
    bool read_failed = false;
    while (body.size() < limit) {
      std::size_t old = body.size();
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamReadSize, limit - old));
      body.resize(old + want);
      la_ssize_t n = archive_read_data(a.get(), body.data() + old, want);
      if (n < 0) {
        // A transfer ended by the stop flag is the stop, not a broken entry.
        if (req.stop.load()) return std::unexpected(Error(std::string(kCancelledText)));
        body.resize(old);
        results.push_back({name, std::unexpected(Error("read tar body: " + archive_text(a.get())))});
        read_failed = true;
        break;
      }
      body.resize(old + static_cast<std::size_t>(n));
      if (n == 0) break;
    }
    // After a failed read the position of the next entry is unknown, so the stream is given up.
    if (read_failed) break;

    // Counts every body read this far, including those that then fail the size or digest check;
    // discarded bytes are not counted.
    decompressed = sat_add(decompressed, body.size());
    if (decompressed > budget) {
      results.push_back({name, std::unexpected(Error("batch decompressed budget exceeded (" +
                                                     std::to_string(decompressed) + " > " + std::to_string(budget) + ")"))});
      break;
    }
    auto finish_entry = [&] {
      if (body.capacity() > kBodyBufferCapacity) {
        // Swapping with an empty string releases the memory, which clear() would keep.
        std::string().swap(body);
        body.reserve(kBodyBufferCapacity);
      }
    };
    if (body.size() != f.size) {
      results.push_back({name, std::unexpected(Error("size mismatch: got " + std::to_string(body.size()) + " expected " +
                                                     std::to_string(f.size)))});
      finish_entry();
      continue;
    }
    if (!sha256_equal(sha256_hex(body), f.sha256)) {
      results.push_back({name, std::unexpected(Error("sha mismatch in batch: expected " + f.sha256))});
      finish_entry();
      continue;
    }
    auto dest = safe_manifest_join(req.pack_dir, f.path);
    if (!dest) {
      results.push_back({name, std::unexpected(Error("unsafe dest path: " + outermost(dest.error())))});
      finish_entry();
      continue;
    }
    if (auto ins = pool_insert_bytes(req.data_dir, f.sha256, body, *dest, f.path); !ins) {
      results.push_back({name, std::unexpected(Error("pool promote " + path_utf8(*dest) + ": " + outermost(ins.error())))});
      finish_entry();
      continue;
    }
    finish_entry();
    // Reported only after the pool has taken the file, so progress never includes a rejected
    // entry.
    progress(name, f.size);
    results.push_back({name, f.size});
  }

  // A path with a failure result counts as seen too, so it does not get a second failure here.
  std::unordered_set<std::string> seen;
  for (const auto& r : results) seen.insert(r.path);
  for (const auto& p : requested) {
    if (!seen.count(p)) results.push_back({p, std::unexpected(Error("not received in batch"))});
  }
  return results;
}

}  // namespace ozo
