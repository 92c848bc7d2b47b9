/*
 * Builds pack content, its manifest and its compressed tar stream, and serves them through routes
 * on the fake backend. PackServer keeps what the routes answer in a State shared with the
 * handlers, so a test can change the answers between requests. A file request goes from path
 * decoding through the content lookup to a queued fault, if there is one; a batch request collects
 * its files under the lock and packs them after releasing it. The clock replaces real waiting by
 * adding up the requested pauses.
 */
#include "support/sync_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/files.h"

namespace ozo::test {

namespace {

constexpr std::string_view kHex = "0123456789abcdef";

std::string hex(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// The libarchive write callback: user is the string passed to archive_write_open, and returning n
// reports the whole block as taken.
la_ssize_t append_cb(struct archive*, void* user, const void* buf, size_t n) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

std::string files_prefix(const std::string& id) { return "/api/launcher/instances/" + id + "/files/"; }

}  // namespace

// Starts at one hour and shares elapsed_ with wall_now, so both clocks advance together: after a
// 250 ms pause each is 250 ms further on.
MonoTime RecordingClock::now() const {
  std::lock_guard lock(mu_);
  return MonoTime(std::chrono::hours(1)) + std::chrono::duration_cast<MonoTime::duration>(elapsed_);
}

WallTime RecordingClock::wall_now() const {
  std::lock_guard lock(mu_);
  return WallTime(std::chrono::seconds(1'700'000'000)) + std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

void RecordingClock::sleep_for(std::chrono::nanoseconds d) const {
  std::lock_guard lock(mu_);
  pauses_.push_back(d);
  elapsed_ += d;
}

std::vector<std::chrono::milliseconds> RecordingClock::pauses() const {
  std::lock_guard lock(mu_);
  std::vector<std::chrono::milliseconds> out;
  for (auto d : pauses_) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
  return out;
}

// Runs a xorshift generator, so the same n and seed give the same bytes on a given machine. Whole
// steps fill 8 bytes each, and the tail spends one step per byte: n = 10 takes one full step and
// two single ones.
std::string pack_bytes(std::size_t n, std::uint64_t seed) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0xD1B54A32D192ED03ull;
  // Zero has to be avoided, because shifts and xors of zero stay zero and the output would be all
  // zero bytes.
  if (x == 0) x = 1;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  for (; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  return out;
}

std::string sha256_of(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

// Digests and sizes come from the given data, so the text describes the pack as passed in,
// whatever is served later. ordered_json keeps the keys in the order they are set here. Without a
// cdn_url both CDN keys are left out, even if a prefix is set.
std::string manifest_json(const std::vector<PackFileSpec>& files, const ManifestOptions& o) {
  nlohmann::ordered_json m;
  m["version"] = o.version;
  m["mc_version"] = o.mc_version;
  m["loader"] = {{"type", o.loader_type}, {"version", o.loader_version}};
  auto list = nlohmann::ordered_json::array();
  for (const auto& f : files) {
    list.push_back({{"path", f.path}, {"sha256", sha256_of(f.data)}, {"size", f.data.size()}});
  }
  m["files"] = std::move(list);
  m["main_class"] = "net.minecraft.client.main.Main";
  if (!o.cdn_url.empty()) {
    m["cdn_url"] = o.cdn_url;
    m["cdn_path_prefix"] = o.cdn_path_prefix;
  }
  return m.dump();
}

std::string make_tar_zst(const std::vector<TarEntry>& entries, TarFlavor flavor) {
  std::string out;
  archive* a = archive_write_new();
  if (!a) throw std::runtime_error("archive_write_new");
  auto check = [&](int r, const char* what) {
    // Warnings pass, and results below ARCHIVE_WARN throw. The message is copied first because the
    // error text belongs to the archive, which is freed before the throw.
    if (r < ARCHIVE_WARN) {
      std::string msg = std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?");
      archive_write_free(a);
      throw std::runtime_error(msg);
    }
  };
  check(archive_write_add_filter_zstd(a), "zstd filter");
  check(flavor == TarFlavor::Gnu ? archive_write_set_format_gnutar(a) : archive_write_set_format_pax_restricted(a),
        "tar format");
  // Names in UTF-8, as the platform writes them; a GNU tar header otherwise
  // takes the system's code page, which may not hold Cyrillic.
  if (flavor == TarFlavor::Gnu) check(archive_write_set_format_option(a, "gnutar", "hdrcharset", "UTF-8"), "hdrcharset");
  // Small blocks: a truncated stream should end inside the entries, not in padding.
  check(archive_write_set_bytes_per_block(a, 512), "block size");
  // With 1 the last block goes out at its own length instead of being padded to 512 bytes.
  check(archive_write_set_bytes_in_last_block(a, 1), "last block");
  check(archive_write_open(a, &out, nullptr, append_cb, nullptr), "open");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    // As a server writes it: the name's UTF-8 bytes. Windows' libarchive
    // writes that only from the wide name (a UTF-8 one comes out empty).
    [entry](const auto& native) {
      // The unused branch is dropped only because this is a generic lambda: native() is a wide
      // string on Windows and a narrow one elsewhere, and the other call would not compile.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(native[0])>, wchar_t>)
        archive_entry_copy_pathname_w(entry, native.c_str());
      else
        archive_entry_set_pathname_utf8(entry, native.c_str());
    }(ozo::path_from_utf8(e.path).native());
    archive_entry_set_mtime(entry, 1'700'000'000, 0);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.declared_size.value_or(e.data.size())));
        break;
      case TarEntry::Kind::Missing:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, "missing");
        archive_entry_set_size(entry, 0);
        break;
      case TarEntry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, 0);
        break;
    }
    int r = archive_write_header(a, entry);
    // Freed before the result is checked, since check may throw and would leak the entry.
    archive_entry_free(entry);
    check(r, "write header");
    if (e.kind == TarEntry::Kind::File && !e.data.empty()) {
      // Writes no more than the header declares. With 10 bytes of data, a declared size of 4
      // writes 4; a declared size of 16 writes 10, and archive_write_finish_entry fills the other
      // 6 with zeros.
      std::size_t n = std::min<std::uint64_t>(e.data.size(), e.declared_size.value_or(e.data.size()));
      // archive_write_data returns a byte count or a negative code, so a negative result is passed
      // on as fatal; a warning code would slip through check.
      if (n > 0 && archive_write_data(a, e.data.data(), n) < 0) check(ARCHIVE_FATAL, "write data");
    }
    check(archive_write_finish_entry(a), "finish entry");
  }
  // Closing flushes the compressor and the end of the tar into out, so the string is complete only
  // after this.
  check(archive_write_close(a), "close");
  archive_write_free(a);
  return out;
}

// ---- PackServer ----

struct PackServer::State {
  // Guards the fields below, which the route handlers read and the PackServer setters change.
  std::mutex mu;
  std::string manifest;
  // Shared, so a request copies a file's bytes without holding the lock:
  // concurrent requests are served side by side, as a real server does.
  std::map<std::string, std::shared_ptr<const std::string>> content;
  std::set<std::string> missing;
  std::set<std::string> withheld;
  std::vector<TarEntry> extra;
  TarFlavor flavor = TarFlavor::Pax;
  std::optional<std::size_t> truncate;
  // Pending changes per source and path, used up from the front. Batch faults have an empty path,
  // as one batch answer covers many files.
  std::map<std::pair<Source, std::string>, std::deque<std::function<void(Answer&)>>> faults;
  std::map<Source, std::vector<std::string>> requested;
  std::size_t batch_requests = 0;

  void apply_fault(Source s, const std::string& path, Answer& a) {
    std::function<void(Answer&)> f;
    {
      std::lock_guard lock(mu);
      auto it = faults.find({s, path});
      if (it == faults.end() || it->second.empty()) return;
      f = std::move(it->second.front());
      it->second.pop_front();
    }
    // Runs after the lock is released, so a change function may call PackServer methods that lock
    // mu without deadlocking.
    f(a);
  }

  // `target` is the rest of the request path as sent, still percent-encoded.
  Answer serve_file(Source s, const std::string& target) {
    auto decoded = percent_decode(target);
    if (!decoded) return Answer::text(400, "badly encoded path");
    const std::string& path = *decoded;
    std::shared_ptr<const std::string> data;
    {
      std::lock_guard lock(mu);
      // Recorded before the lookup, so paths that end in 404 are listed too; a badly encoded path
      // has already returned and is not.
      requested[s].push_back(path);
      auto it = content.find(path);
      if (it != content.end()) data = it->second;
    }
    Answer a = data ? Answer::bytes(200, *data) : Answer::text(404, "no such file");
    // Applied to the 404 answer as well, so a fault can also alter the reply for an unknown path.
    apply_fault(s, path, a);
    return a;
  }
};

PackServer::PackServer(FakeBackend& backend, std::string instance_id, std::vector<PackFileSpec> files,
                       ManifestOptions options)
    : backend_(backend),
      instance_id_(std::move(instance_id)),
      files_(std::move(files)),
      options_(std::move(options)),
      state_(std::make_shared<State>()) {
  for (const auto& f : files_) state_->content[f.path] = std::make_shared<const std::string>(f.data);
  // Handlers capture the shared state rather than this, so they keep working if the backend
  // outlives the PackServer. They read the state at request time, which is how later setter calls
  // take effect.
  auto st = state_;
  const std::string base = "/api/launcher/instances/" + instance_id_;
  state_->manifest = manifest_json(files_, options_);
  backend_.route("GET", base + "/manifest", [st](const RecordedRequest&) {
    std::lock_guard lock(st->mu);
    return Answer::json(200, st->manifest);
  });
  const std::string prefix = files_prefix(instance_id_);
  backend_.route(
      "GET", prefix,
      [st, prefix](const RecordedRequest& r) { return st->serve_file(Source::Backend, r.path.substr(prefix.size())); },
      Match::Prefix);
  backend_.route("POST", base + "/files-batch", [st](const RecordedRequest& r) {
    std::vector<std::string> paths;
    try {
      auto body = nlohmann::json::parse(r.body);
      // Accepts an object with the single key "paths" and nothing else. An entry that is not a
      // string throws in get and ends as 400 too, before the request is counted or its paths
      // recorded.
      if (!body.is_object() || body.size() != 1 || !body.contains("paths")) return Answer::text(400, "bad body");
      for (const auto& p : body.at("paths")) paths.push_back(p.get<std::string>());
    } catch (const std::exception& e) {
      return Answer::text(400, e.what());
    }
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> picked;  // null: missing
    std::vector<TarEntry> extra;
    TarFlavor flavor;
    std::optional<std::size_t> truncate;
    {
      std::lock_guard lock(st->mu);
      ++st->batch_requests;
      for (const auto& p : paths) {
        st->requested[Source::Batch].push_back(p);
        // Withheld wins over missing: such a path is recorded as requested but gets no entry. A
        // path that is unknown or marked missing gets a null pointer, which becomes a
        // symbolic-link entry below.
        if (st->withheld.count(p)) continue;
        auto it = st->content.find(p);
        picked.emplace_back(p, it == st->content.end() || st->missing.count(p) ? nullptr : it->second);
      }
      extra = st->extra;
      flavor = st->flavor;
      truncate = st->truncate;
    }
    std::vector<TarEntry> entries;
    for (auto& [p, data] : picked) {
      if (data) {
        entries.push_back({std::move(p), *data});
      } else {
        entries.push_back({std::move(p), "", TarEntry::Kind::Missing});
      }
    }
    entries.insert(entries.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
    // Packing runs outside the lock, on the pointers and settings copied above, so a large batch
    // does not hold up other requests.
    std::string body = make_tar_zst(entries, flavor);
    // Cuts the compressed stream, not the tar inside it; a limit at or above the body's size
    // changes nothing. Faults run afterwards and see the shortened body.
    if (truncate && *truncate < body.size()) body.resize(*truncate);
    Answer a = Answer::bytes(200, std::move(body), "application/zstd");
    st->apply_fault(Source::Batch, "", a);
    return a;
  });
}

std::string PackServer::manifest() const {
  std::lock_guard lock(state_->mu);
  return state_->manifest;
}

// Counts the data given at construction; content replaced by serve_content does not change the
// sum.
std::uint64_t PackServer::total_bytes() const {
  std::uint64_t n = 0;
  for (const auto& f : files_) n += f.data.size();
  return n;
}

void PackServer::use_cdn(const std::string& prefix) {
  options_.cdn_url = backend_.base_url() + "/cdn/";
  options_.cdn_path_prefix = prefix;
  // Rebuilt from the original files, so it replaces a text set earlier by set_manifest. Call
  // set_manifest afterwards to keep a custom one.
  std::string text = manifest_json(files_, options_);
  {
    std::lock_guard lock(state_->mu);
    state_->manifest = std::move(text);
  }
  // An empty prefix stays empty in the manifest while the route uses the instance id. With prefix
  // "p1", /cdn/p1/mods/x.jar is looked up as mods/x.jar.
  const std::string route = "/cdn/" + (prefix.empty() ? instance_id_ : prefix) + "/";
  auto st = state_;
  backend_.route(
      "GET", route,
      [st, route](const RecordedRequest& r) { return st->serve_file(Source::Cdn, r.path.substr(route.size())); },
      Match::Prefix);
}

void PackServer::set_manifest(std::string json) {
  std::lock_guard lock(state_->mu);
  state_->manifest = std::move(json);
}

void PackServer::serve_content(const std::string& path, std::string data) {
  std::lock_guard lock(state_->mu);
  // Swaps in a new string instead of editing the old one, so a request that already holds the old
  // pointer finishes with the old bytes. A path outside the pack becomes available as well.
  state_->content[path] = std::make_shared<const std::string>(std::move(data));
}

void PackServer::batch_missing(const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->missing.insert(path);
}

void PackServer::batch_withhold(const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->withheld.insert(path);
}

void PackServer::batch_extra(std::vector<TarEntry> entries) {
  std::lock_guard lock(state_->mu);
  // Replaces the extras of an earlier call rather than adding to them.
  state_->extra = std::move(entries);
}

void PackServer::batch_flavor(TarFlavor flavor) {
  std::lock_guard lock(state_->mu);
  state_->flavor = flavor;
}

void PackServer::batch_truncate(std::size_t bytes) {
  std::lock_guard lock(state_->mu);
  // Stays in force for later batches, unlike a change queued with fault_next.
  state_->truncate = bytes;
}

void PackServer::fault_next(Source source, const std::string& path, std::function<void(Answer&)> change, int times) {
  std::lock_guard lock(state_->mu);
  // Calls add up: two faults queued for one path alter its next two answers, in that order. For a
  // batch the path argument is ignored, and times of zero or less queues nothing.
  auto& q = state_->faults[{source, source == Source::Batch ? std::string() : path}];
  for (int i = 0; i < times; ++i) q.push_back(change);
}

std::vector<std::string> PackServer::requested(Source source) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->requested.find(source);
  return it == state_->requested.end() ? std::vector<std::string>{} : it->second;
}

std::size_t PackServer::batch_requests() const {
  std::lock_guard lock(state_->mu);
  return state_->batch_requests;
}

// ---- Java runtimes ----

void route_runtime_archive(FakeBackend& backend, const std::string& tag, std::string zip_bytes,
                           std::optional<std::string> digest_text) {
  // The default text is the hex digest and a newline. It is computed before zip_bytes is moved
  // into its route below; passing a digest_text that does not match simulates a damaged archive.
  std::string digest = digest_text.value_or(sha256_of(zip_bytes) + "\n");
  backend.route("GET", "/api/launcher/runtime/" + tag + ".sha256", Answer::text(200, std::move(digest)));
  backend.route("GET", "/api/launcher/runtime/" + tag + ".zip", Answer::bytes(200, std::move(zip_bytes), "application/zip"));
}

}  // namespace ozo::test
