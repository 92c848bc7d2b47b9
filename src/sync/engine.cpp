/*
 * Runs the download part of a sync on the calling thread and returns when its helper threads are
 * done. The caller first links in what the pool already holds, then fills one shared state with
 * counters, the batch plan and request settings, and starts the workers. Workers draw batches of
 * small files first and large files after them, and a file that a batch did not deliver is fetched
 * on its own. A reporter thread samples the byte counter for the speed and sends progress. A
 * failure sets the shared stop flag, and its text is read once the threads have ended.
 */
#include "sync/engine.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/api.h"
#include "core/files.h"
#include "core/http.h"
#include "core/thread.h"
#include "platform/file.h"
#include "startup/data_dir.h"
#include "sync/batch.h"
#include "sync/download.h"
#include "sync/pool.h"

namespace ozo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How often the engine's own wait looks at the App's cancel flag.
constexpr auto kCancelPoll = 20ms;

// A mutex that remembers that a holder ended abnormally (an exception left
// the scope while it was held), so later holders can act on it.
struct MarkedMutex {
  std::mutex mu;
  // Sticky: nothing here sets it back to false, so one abnormal end affects later holders for the
  // rest of the run.
  std::atomic<bool> broken{false};
};

class MarkedLock {
 public:
  // The exception count is taken at construction. A lock made while another exception is already
  // unwinding therefore does not mark the mutex unless a further exception leaves its own scope.
  explicit MarkedLock(MarkedMutex& m) : m_(m), lock_(m.mu), exceptions_(std::uncaught_exceptions()) {}
  ~MarkedLock() {
    // The destructor body runs before the member lock_ is released, so the mark is set while the
    // mutex is still held and the next holder is sure to see it.
    if (std::uncaught_exceptions() > exceptions_) m_.broken = true;
  }
  MarkedLock(const MarkedLock&) = delete;
  MarkedLock& operator=(const MarkedLock&) = delete;
  bool broken() const { return m_.broken.load(); }

 private:
  MarkedMutex& m_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

std::string trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// State of one run, shared by the workers, the reporter and the caller. Threads get it by plain
// pointer, so it has to stay alive until both the worker count and the reporter flag in Ends say
// that they are finished.
struct DownloadShared {
  DownloadShared(const std::vector<ManifestFile>& f, const std::atomic<bool>& c, http::Client cl, const Clock& clk)
      : files(f), cancel(c), client(std::move(cl)), clock(clk) {}

  // A reference to the caller's manifest, as cancel and clock are references too. They stay valid
  // because the engine does not return while a thread is running.
  const std::vector<ManifestFile>& files;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_total = 0;
  std::unordered_map<std::string, std::size_t> first_index;  // path -> first position in files

  // Set before the workers start, read-only afterwards.
  std::unordered_map<std::string, std::string> prelinked;  // path -> sha256

  // Guards done_paths, which makes each path count once. The two counters beside it are atomics
  // and are read without this lock.
  MarkedMutex done_mu;
  std::unordered_set<std::string> done_paths;
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> bytes_done{0};

  MarkedMutex recent_mu;
  std::deque<std::string> recent_files;

  // Bytes fetched in this run, the basis of the speed. It differs from bytes_done, which grows by
  // whole finished files and starts with the pre-linked ones.
  std::atomic<std::uint64_t> downloaded_bytes{0};

  MarkedMutex speed_mu;
  std::deque<SpeedSample> speed_samples;

  MarkedMutex current_mu;
  std::pair<std::string, std::uint64_t> current_file;

  // Guards first_err. Later failures are logged but do not replace the text, so the result names
  // the failure recorded first.
  MarkedMutex err_mu;
  std::optional<std::string> first_err;

  // Ends the run for all threads. Transfers hold a reference to this flag and not to cancel, so a
  // cancel has to be copied into it to reach them.
  std::atomic<bool> stop{false};
  const std::atomic<bool>& cancel;
  std::atomic<bool> reporter_done{false};

  BatchPlan plan;
  // Ticket counters: fetch_add gives each worker a different position in the plan without a lock.
  // They may run past the end of their list, so every ticket is compared with the size before use.
  std::atomic<std::size_t> next_chunk{0};
  std::atomic<std::size_t> next_large{0};

  http::Client client;
  std::string backend_base;
  std::string instance_id;
  std::string cdn_base;
  std::string cdn_prefix;
  fs::path pack_dir;
  fs::path data_dir;
  SyncSender events;
  const Clock& clock;

  // Thread ends, so the engine returns only after every thread is done
  // with this state. Shared with the threads apart from the rest: a thread
  // that has counted itself out still leaves this lock, while the state
  // itself goes with the engine's return, on the caller's thread, never
  // on a worker after the caller has moved on.
  struct Ends {
    std::mutex mu;
    // Both the caller and the reporter wait on this one variable, hence notify_all everywhere and
    // a condition that each waiter tests again.
    std::condition_variable cv;
    unsigned workers_running = 0;
    bool reporter_running = false;
  };
  std::shared_ptr<Ends> ends = std::make_shared<Ends>();

  void log(const std::string& line) const { append_launcher_log(pack_dir, line); }

  // Called from workers and the reporter at the same time. The locks are taken one after the other
  // and never nested, so no lock order has to be kept. If a mutex is marked broken, its part stays
  // empty or zero and the rest is still sent.
  SyncProgress snapshot(const std::string& path, std::uint64_t size) {
    const auto now = std::chrono::steady_clock::now();
    // Read once, so that bytes_done and the remaining time in one message are computed from the
    // same number.
    const std::uint64_t b = bytes_done.load();
    std::uint64_t speed = 0;
    {
      MarkedLock l(speed_mu);
      if (!l.broken()) speed = speed_from_samples(speed_samples, now);
    }
    SyncProgress p;
    p.current_file = path;
    p.current_file_size = size;
    {
      MarkedLock l(recent_mu);
      if (!l.broken()) p.recent_files.assign(recent_files.begin(), recent_files.end());
    }
    p.files_total = files_total;
    p.files_done = files_done.load();
    p.bytes_total = bytes_total;
    p.bytes_done = b;
    p.speed = speed;
    p.eta_secs = eta_secs(bytes_total, b, speed);
    return p;
  }

  void push_recent(const std::string& path) {
    MarkedLock l(recent_mu);
    if (l.broken()) return;
    recent_files.push_back(path);
    while (recent_files.size() > kRecentFiles) recent_files.pop_front();
  }

  // Counts a finished file and announces it. A path already in done_paths returns early, which
  // covers pre-linked files and files that a failed batch had delivered before they were fetched
  // again. With a broken mutex the set is left alone and the file is counted without the duplicate
  // test.
  void mark_file_done(const std::string& path, std::uint64_t size) {
    {
      MarkedLock l(done_mu);
      if (!l.broken() && !done_paths.insert(path).second) return;
    }
    files_done.fetch_add(1);
    bytes_done.fetch_add(size);
    push_recent(path);
    events.send(SyncEvent::progress(snapshot(path, size)));
  }

  void set_current(const std::string& path, std::uint64_t size) {
    MarkedLock l(current_mu);
    if (!l.broken()) current_file = {path, size};
  }

  // Batch files add their whole size to downloaded_bytes here, while a single download receives
  // the counter itself through FileDownloadEnv.
  void note_batch_file_done(std::string_view path, std::uint64_t size) {
    downloaded_bytes.fetch_add(size);
    set_current(std::string(path), size);
    mark_file_done(std::string(path), size);
  }

  // Logs the failure, keeps its text if it is the first, and only then raises stop. The text is
  // stored even when the mutex is marked broken, so the final error can still name a file.
  void record_first_error(unsigned i, const std::string& path, const Error& error) {
    const std::string text = error.text();
    log("worker " + std::to_string(i) + " FAIL " + path + ": " + text);
    flush_launcher_log();
    {
      MarkedLock l(err_mu);
      if (l.broken()) log("worker " + std::to_string(i) + " first_err mutex POISONED on record: " + path);
      if (!first_err) first_err = path + ": " + text;
    }
    stop = true;
  }

  // The texts are copied, but stop, the byte counter, the client, the clock and the prelinked map
  // refer to this state. The result must not outlive it.
  FileDownloadEnv file_env() {
    return FileDownloadEnv{client, backend_base, instance_id, cdn_base, cdn_prefix, pack_dir, data_dir,
                           stop,   downloaded_bytes, clock, &prelinked};
  }
};

// False when the worker should end.
bool fetch_single(DownloadShared& sh, const FileDownloadEnv& env, unsigned i, const ManifestFile& f) {
  auto r = download_file_with_retries(env, f);
  if (!r) {
    sh.record_first_error(i, f.path, r.error());
    return false;
  }
  sh.mark_file_done(f.path, f.size);
  return true;
}

// The loop of one worker: look for a reason to end, take a chunk, and once the chunks are used up
// take a large file. It returns when both lists are exhausted, or on a stop, cancel or error.
void download_worker(unsigned i, DownloadShared& sh) {
  const FileDownloadEnv env = sh.file_env();
  const BatchRequest batch_req{sh.client,   sh.backend_base, sh.instance_id, sh.pack_dir,
                               sh.data_dir, sh.stop,         &sh.prelinked};
  const BatchProgress on_batch_file = [&sh](std::string_view path, std::uint64_t size) {
    sh.note_batch_file_done(path, size);
  };
  for (;;) {
    // A cancel is passed on as stop, without an error text, so that the other workers and their
    // running transfers end as well.
    if (sh.cancel.load()) {
      sh.stop = true;
      return;
    }
    if (sh.stop.load()) return;
    {
      MarkedLock l(sh.err_mu);
      if (l.broken()) {
        sh.log("worker " + std::to_string(i) + " first_err mutex POISONED in check (val present=" +
               (sh.first_err ? "true" : "false") + ")");
        sh.stop = true;
        return;
      }
      if (sh.first_err) return;
    }
    // With 3 chunks, tickets 0 to 2 fetch batches, and ticket 3 and later ones fall through to the
    // large files. Each further round draws another unused ticket, which changes nothing.
    const std::size_t k = sh.next_chunk.fetch_add(1);
    if (k < sh.plan.chunks.size()) {
      const auto& chunk = sh.plan.chunks[k];
      auto results = download_batch(batch_req, chunk, sh.files, on_batch_file);
      if (!results) {
        sh.log("worker " + std::to_string(i) + " batch fail (chunk " + std::to_string(k) + "): " +
               results.error().text() + " — fallback single");
        // The batch failed as a whole, so its files are fetched one by one. Stop and cancel are
        // tested before each file, because a chunk can take long this way.
        for (std::size_t pos : chunk) {
          if (sh.stop.load() || sh.cancel.load()) {
            sh.stop = true;
            return;
          }
          if (!fetch_single(sh, env, i, sh.files[pos])) return;
        }
      } else {
        for (const auto& r : *results) {
          // An outcome that holds a value means the file arrived and was reported through
          // on_batch_file. The others get a single download, and an error there ends the worker.
          if (r.outcome) continue;
          auto it = sh.first_index.find(r.path);
          if (it == sh.first_index.end()) continue;
          if (!fetch_single(sh, env, i, sh.files[it->second])) return;
        }
      }
      continue;
    }
    const std::size_t j = sh.next_large.fetch_add(1);
    if (j >= sh.plan.large_files.size()) return;
    const ManifestFile& f = sh.files[sh.plan.large_files[j]];
    // Announced before the transfer starts, so the reporter's ticks name this file while it is
    // being fetched. For batch files the name is set after they arrive.
    sh.set_current(f.path, f.size);
    sh.events.send(SyncEvent::progress(sh.snapshot(f.path, f.size)));
    if (!fetch_single(sh, env, i, f)) return;
  }
}

void download_progress_reporter(DownloadShared& sh) {
  for (;;) {
    {
      std::unique_lock lk(sh.ends->mu);
      // Sleeps one tick but wakes at once when reporter_done is set. Notifications from ending
      // workers only make it test the condition again and go on waiting.
      sh.ends->cv.wait_for(lk, kReporterTick, [&] { return sh.reporter_done.load(); });
    }
    if (sh.reporter_done.load() || sh.cancel.load()) return;
    const auto now = std::chrono::steady_clock::now();
    {
      MarkedLock l(sh.speed_mu);
      if (!l.broken()) record_progress_sample(sh.speed_samples, now, sh.downloaded_bytes.load());
    }
    // Copied out under the lock, so that current_mu is free again before snapshot takes its own
    // locks and the event is sent.
    std::pair<std::string, std::uint64_t> current;
    {
      MarkedLock l(sh.current_mu);
      if (!l.broken()) current = sh.current_file;
    }
    sh.events.send(SyncEvent::progress(sh.snapshot(current.first, current.second)));
  }
}

}  // namespace

// Relies on samples being appended in time order, so that the oldest stand at the front.
void record_progress_sample(std::deque<SpeedSample>& samples, MonoTime instant, std::uint64_t count) {
  while (!samples.empty() && samples.front().first < instant - kSpeedSamplesKept) samples.pop_front();
  samples.emplace_back(instant, count);
}

// Takes the first and last sample inside the window. With now at 10 s and samples at 6 s (0
// bytes), 7.5 s (3,000,000) and 9.5 s (7,000,000), the one at 6 s is skipped and 4,000,000 bytes
// over 2 s give 2,000,000 per second.
std::uint64_t speed_from_samples(const std::deque<SpeedSample>& samples, MonoTime now) {
  const SpeedSample* first = nullptr;
  const SpeedSample* last = nullptr;
  for (const auto& s : samples) {
    if (s.first < now - kSpeedWindow) continue;
    if (!first) first = &s;
    last = &s;
  }
  if (!first) return 0;
  double span = std::chrono::duration<double>(last->first - first->first).count();
  if (span < 0) span = 0;
  // Besides hiding jumpy values from short spans, this keeps the division away from zero and the
  // unsigned subtraction below from wrapping.
  if (span < 0.5 || last->second <= first->second) return 0;
  double speed = static_cast<double>(last->second - first->second) / span;
  // Converting a double outside the range of the integer type is undefined behaviour, so such
  // values are capped first.
  if (speed >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(speed);
}

std::uint64_t eta_secs(std::uint64_t bytes_total, std::uint64_t bytes_done, std::uint64_t speed) {
  // Tested first because the subtraction would wrap and the division needs a speed above zero. For
  // 1000 bytes in total, 400 done and a speed of 250, the result is 600 / 250 = 2 seconds, rounded
  // down.
  if (bytes_done >= bytes_total || speed == 0) return 0;
  return std::min<std::uint64_t>((bytes_total - bytes_done) / speed, kMaxEtaSecs);
}

Result<void> download_all_blocking(std::string_view backend_url, std::string_view instance_id,
                                   const fs::path& pack_dir, const Manifest& manifest, const SyncSender& events,
                                   const std::atomic<bool>& cancel, const EngineOptions& options) {
  if (int e = make_directories(pack_dir))
    return std::unexpected(Error(errno_text(e)).context("create pack dir " + path_utf8(pack_dir)));
  const fs::path data = options.data_dir ? *options.data_dir : data_dir();
  const std::vector<ManifestFile>& files = manifest.files;
  auto log = [&](const std::string& line) { append_launcher_log(pack_dir, line); };

  std::uint64_t bytes_total = 0;
  for (const auto& f : files) bytes_total += f.size;

  // Pre-link pass: whatever the pool holds is put in place before any
  // network traffic.
  std::unordered_set<std::string> done_paths;
  // These counters are plain locals, since no thread runs yet. They move into the shared state
  // below, so progress continues from the pre-linked files instead of starting at zero.
  std::deque<std::string> recent;
  std::uint64_t files_done = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t hits = 0;
  std::uint64_t hit_bytes = 0;
  std::unordered_map<std::string, std::string> prelinked;
  // The folders first, so that each link below is one call.
  std::set<fs::path> parents;
  for (const auto& f : files) {
    // A path that the join refuses is passed over here. It stays in the list, and its own download
    // reports the rejection.
    auto joined = safe_manifest_join(pack_dir, f.path);
    if (joined && joined->has_parent_path()) parents.insert(joined->parent_path());
  }
  for (const auto& p : parents) (void)make_directories(p);
  const std::vector<bool> placed = pool_prelink_all(data, pack_dir, files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!placed[i]) continue;
    const ManifestFile& f = files[i];
    prelinked.insert_or_assign(f.path, f.sha256);
    ++hits;
    hit_bytes += f.size;
    // A repeated path counts towards the hits in the log but not towards the progress numbers.
    if (!done_paths.insert(f.path).second) continue;
    ++files_done;
    bytes_done += f.size;
    recent.push_back(f.path);
    while (recent.size() > kRecentFiles) recent.pop_front();
    SyncProgress p;
    p.current_file = f.path;
    p.current_file_size = f.size;
    p.recent_files.assign(recent.begin(), recent.end());
    p.files_total = files.size();
    p.files_done = files_done;
    p.bytes_total = bytes_total;
    p.bytes_done = bytes_done;
    events.send(SyncEvent::progress(std::move(p)));
  }
  if (hits != 0) {
    log("pool pre-link: " + std::to_string(hits) + " files / " + one_decimal(static_cast<double>(hit_bytes) / 1048576.0) +
        " MB instantly hardlinked from pack-pool");
  }

  log("pre-created " + std::to_string(parents.size()) + " unique directories");

  http::ClientOptions copts;
  copts.connect_timeout = 8s;
  copts.request_timeout = 60s;
  copts.user_agent = launcher_user_agent();
  copts.decode_content = false;
  copts.tcp_keepalive = 30s;
  auto client = http::Client::create(std::move(copts));
  if (!client) return std::unexpected(std::move(client.error()).context("build blocking HTTP client"));

  const Clock& clock = options.clock ? *options.clock : *system_clock();
  // The threads receive a raw pointer and not a copy of this shared_ptr, so the state is destroyed
  // on the caller's thread.
  auto sh = std::make_shared<DownloadShared>(files, cancel, std::move(*client), clock);
  sh->files_total = files.size();
  sh->bytes_total = bytes_total;
  sh->prelinked = std::move(prelinked);
  sh->done_paths = std::move(done_paths);
  sh->files_done = files_done;
  sh->bytes_done = bytes_done;
  sh->recent_files = std::move(recent);
  // emplace keeps the entry that is already there, so a repeated path leads to its first position.
  for (std::size_t i = 0; i < files.size(); ++i) sh->first_index.emplace(files[i].path, i);

  // The plan is made from the whole file list, pre-linked files included. The prelinked map handed
  // to the downloads tells them which content is already in place.
  sh->plan = plan_batches(files);
  log("split: " + std::to_string(sh->plan.large_files.size()) + " large files (single-GET), " +
      std::to_string(sh->plan.chunks.size()) + " chunks of " + std::to_string(kBatchChunkSize) +
      " small files (batch)");

  // A starting point of zero bytes, so the first tick that is late enough has something to measure
  // against.
  record_progress_sample(sh->speed_samples, std::chrono::steady_clock::now(), 0);
  sh->backend_base = trim_trailing_slashes(backend_url);
  sh->instance_id = std::string(instance_id);
  sh->cdn_base = trim_trailing_slashes(manifest.cdn_url);
  sh->cdn_prefix = manifest.cdn_path_prefix;
  sh->pack_dir = pack_dir;
  sh->data_dir = data;
  sh->events = events;
  if (!sh->cdn_base.empty()) log("using CDN base " + sh->cdn_base + " (prefix=" + sh->cdn_prefix + ")");

  // Speed and progress ticks only while something is transferred: a run with
  // nothing to fetch stays quiet however slowly its threads start.
  const bool transfers = !sh->plan.large_files.empty() || !sh->plan.chunks.empty();
  DownloadShared* const state = sh.get();
  const std::shared_ptr<DownloadShared::Ends> ends = sh->ends;
  {
    std::lock_guard lk(ends->mu);
    // Set before the thread is created. Otherwise the final wait could see false and return while
    // a reporter was only just starting.
    ends->reporter_running = transfers;
  }
  bool reporter = transfers && spawn_named("ozo-dl-reporter", [state, ends] {
    struct End {
      DownloadShared::Ends& e;
      // Runs on every way out of the thread function, exceptions included. The thread's own
      // shared_ptr keeps the mutex alive while the guard leaves the lock, even if the engine has
      // already returned.
      ~End() {
        std::lock_guard lk(e.mu);
        e.reporter_running = false;
        e.cv.notify_all();
      }
    } end{*ends};
    download_progress_reporter(*state);
  });
  // Covers both a run without transfers and a thread that could not be created. If the flag stayed
  // true, the last wait would never end.
  if (!reporter) {
    std::lock_guard lk(ends->mu);
    ends->reporter_running = false;
  }

  unsigned started = 0;
  for (unsigned i = 0; i < kDownloadWorkers; ++i) {
    {
      std::lock_guard lk(ends->mu);
      // Counted before the thread exists, so a worker that finishes at once cannot bring the count
      // below zero. A failed start takes its count back below.
      ++ends->workers_running;
    }
    bool ok = spawn_named("", [state, ends, i] {
      struct End {
        DownloadShared::Ends& e;
        ~End() {
          std::lock_guard lk(e.mu);
          --e.workers_running;
          e.cv.notify_all();
        }
      } end{*ends};
      try {
        download_worker(i, *state);
      } catch (const std::exception& e) {
        {
          // The exception is already caught at this point, so this lock does not mark err_mu as
          // broken. The text is stored before stop is raised.
          MarkedLock l(state->err_mu);
          if (!state->first_err)
            state->first_err = "download worker " + std::to_string(i) + " ended abnormally: " + e.what();
        }
        state->stop = true;
        throw;
      }
    });
    if (ok) {
      ++started;
    } else {
      std::lock_guard lk(ends->mu);
      --ends->workers_running;
    }
  }
  // If no thread could be started, the caller does the whole work itself as worker 0.
  if (started == 0) download_worker(0, *sh);

  {
    std::unique_lock lk(ends->mu);
    while (ends->workers_running > 0) {
      // The wait has a time limit because setting cancel notifies nobody. The loop wakes at least
      // every 20 ms or so to look at the flag, and sooner when a worker ends.
      ends->cv.wait_for(lk, kCancelPoll);
      // A cancel ends running transfers too, so nothing lands in a pack
      // folder that the App is about to remove.
      if (cancel.load()) sh->stop = true;
    }
  }
  // Set before the lock is taken and the waiters are notified. The reporter either sees the flag
  // when it tests its condition or is already waiting and gets the notification.
  sh->reporter_done = true;
  {
    std::unique_lock lk(ends->mu);
    ends->cv.notify_all();
    ends->cv.wait(lk, [&] { return !ends->reporter_running; });
  }

  // All threads have counted themselves out, so first_err is final. A broken mutex turns the run
  // into an error even when no text was recorded.
  MarkedLock l(sh->err_mu);
  if (l.broken()) {
    log("first_err mutex poisoned at sync finalize — propagating as Err");
    flush_launcher_log();
    if (sh->first_err) return std::unexpected(Error(*sh->first_err + " (first_err mutex poisoned)"));
    return std::unexpected(Error("first_err mutex poisoned during sync"));
  }
  if (sh->first_err) return std::unexpected(Error(*sh->first_err));
  return {};
}

}  // namespace ozo
