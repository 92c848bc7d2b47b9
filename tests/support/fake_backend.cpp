/*
 * Runs an HTTP server on the loopback address and funnels its catch-all routes into one function,
 * Impl::handle. That function records the request, looks up the newest matching route, lets its
 * handler build an Answer, then applies Range and the scripted faults before the reply goes out.
 * Worker threads share the route table and the log with the test thread under one mutex, while a
 * second mutex with a condition variable lets shutdown wake pauses. The constructor returns once
 * the accept loop runs, and the destructor wakes sleepers before it stops the server and joins the
 * thread.
 */
#include "support/fake_backend.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/loopback_socket.h"

namespace ozo::test {

namespace {

// The sizes are compared first because this form of std::equal would read past the end of a
// shorter `b`. The casts are needed since tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Route {
  std::string method;
  std::string pattern;
  Match match = Match::Exact;
  // Compiled only for Match::Regex; the other kinds compare `pattern` directly.
  std::regex re;
  Handler handler;

  bool matches(std::string_view path) const {
    switch (match) {
      case Match::Exact: return path == pattern;
      case Match::Prefix: return path.starts_with(pattern);
      // regex_match must consume the whole path, so `/n/\d+` takes "/n/42" but not "/n/4x".
      case Match::Regex: return std::regex_match(path.begin(), path.end(), re);
    }
    return false;
  }
};

// "bytes=N-" or "bytes=N-M" against a body of `size` bytes; nullopt when the
// header is absent or of another form.
struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
  // False turns the answer into a 416; a header that cannot be parsed gives no ByteRange at all
  // and leaves the answer a 200.
  bool satisfiable = true;
};

// For a body of 10 bytes "bytes=4-" gives 4 to 9. A suffix form such as "bytes=-5" (dash at 0) and
// a list with commas both yield nullopt, so the caller sends the whole body.
std::optional<ByteRange> parse_range(std::string_view h, std::size_t size) {
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  auto dash = h.find('-');
  if (dash == std::string_view::npos || dash == 0 || h.find(',') != std::string_view::npos) return std::nullopt;
  auto num = [](std::string_view s) -> std::optional<std::size_t> {
    if (s.empty()) return std::nullopt;
    std::size_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    return v;
  };
  auto first = num(h.substr(0, dash));
  if (!first) return std::nullopt;
  // An empty body must not compute size - 1, which would wrap around; its range then fails `first
  // < size` and is unsatisfiable.
  std::size_t last = size == 0 ? 0 : size - 1;
  if (dash + 1 < h.size()) {
    auto l = num(h.substr(dash + 1));
    if (!l) return std::nullopt;
    // An end beyond the body is clamped: "bytes=8-99" of 10 bytes becomes 8 to 9.
    last = std::min(*l, last);
  }
  ByteRange r{*first, last, *first < size && *first <= last};
  return r;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Lower-casing before the insert makes names that differ only in case collapse into one entry.
std::set<std::string> RecordedRequest::header_names() const {
  std::set<std::string> out;
  for (const auto& [k, v] : headers) {
    std::string name = k;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.insert(std::move(name));
  }
  return out;
}

// The pointer refers into `parts`, so it is valid only while this record lives and its parts are
// unchanged. Of several parts with the same name the first is returned.
const RecordedPart* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

Answer Answer::status_only(int status) {
  Answer a;
  a.status = status;
  return a;
}

Answer Answer::text(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::json(int status, std::string body) {
  Answer a = text(status, std::move(body));
  a.content_type = "application/json";
  return a;
}

Answer Answer::bytes(int status, std::string body, std::string content_type) {
  Answer a = text(status, std::move(body));
  a.content_type = std::move(content_type);
  return a;
}

Answer Answer::redirect(std::string location, int status) {
  Answer a = status_only(status);
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

// State reached by the worker threads through a raw pointer, so it must outlive them. `mu` guards
// `routes` and `log`; `stop_mu` guards `stopping` alone, so a paused answer never blocks route
// lookups or log queries.
struct FakeBackend::Impl {
  httplib::Server server;
  std::thread thread;
  int port = -1;

  mutable std::mutex mu;
  std::vector<Route> routes;
  std::vector<RecordedRequest> log;

  // Wakes sleeping handlers when the server goes down.
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Sleeps for `d` unless the server is stopping; false when it is.
  bool sleep(std::chrono::milliseconds d) {
    // No pause requested counts as success, even during shutdown.
    if (d.count() <= 0) return true;
    std::unique_lock lock(stop_mu);
    // wait_for returns the predicate's value, so a timeout gives true here and a stop gives false.
    // The predicate is also tested before waiting, so a pause that begins after shutdown started
    // ends at once.
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Walks backwards so that the latest route wins. The handler is returned as a copy and called
  // after the lock is released; one that blocks on a Gate would otherwise stall all other requests
  // and the test's own queries.
  Handler find(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mu);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (it->method == method && it->matches(path)) return it->handler;
    }
    return nullptr;
  }

  // Ignores the method, which is how handle() tells a 405 from a 404 once find() has come back
  // empty.
  bool any_route(const std::string& path) const {
    std::lock_guard lock(mu);
    return std::any_of(routes.begin(), routes.end(), [&](const Route& r) { return r.matches(path); });
  }

  // `reader` is there for requests that may carry a body: read here, so
  // multipart parts keep the order in which they were sent.
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader = nullptr) {
    // Range is answered here, never by the library, so every route decides.
    const_cast<httplib::Request&>(req).ranges.clear();

    RecordedRequest rec;
    rec.method = req.method;
    // The target exactly as sent: a wrongly encoded path must not match.
    rec.target = req.target;
    auto q = req.target.find('?');
    // Without a "?" `q` is npos and substr takes the whole target.
    rec.path = req.target.substr(0, q);
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // The library's own notes about the connection, not request headers.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    rec.remote_port = req.remote_port;
    if (reader) {
      if (req.is_multipart_form_data()) {
        (*reader)(
            [&](const httplib::MultipartFormData& f) {
              // The first callback opens a new part and the second appends data to the last one,
              // which may arrive in several pieces.
              rec.parts.push_back({f.name, f.filename, f.content_type, ""});
              return true;
            },
            [&](const char* data, std::size_t len) {
              if (!rec.parts.empty()) rec.parts.back().data.append(data, len);
              return true;
            });
      } else {
        (*reader)([&](const char* data, std::size_t len) {
          rec.body.append(data, len);
          return true;
        });
      }
    }
    {
      // Logged before the handler runs, so a test can see a request that is still held or delayed.
      // The block must end before find(), which locks the same non-recursive mutex.
      std::lock_guard lock(mu);
      log.push_back(rec);
    }

    Answer a;
    if (Handler h = find(rec.method, rec.path)) {
      try {
        a = h(rec);
      } catch (const std::exception& e) {
        // An exception from a handler becomes a 500 with its message in the body, so the test sees
        // the cause in the response.
        a = Answer::text(500, std::string("fake backend handler threw: ") + e.what());
      }
    } else if (any_route(rec.path)) {
      a = Answer::text(405, "method not allowed");
    } else {
      a = Answer::text(404, "no route");
    }

    // Only a 200 is cut to a range; a scripted error or a handler's own 206 goes out unchanged.
    // This comes before the byte inversion and the faults, so `stall_after` and `cut_after` count
    // bytes of the slice, not of the full body.
    if (a.status == 200 && !a.ignore_range) {
      if (auto h = rec.header("Range")) {
        if (auto r = parse_range(*h, a.body.size())) {
          std::size_t total = a.body.size();
          if (!r->satisfiable) {
            a.status = 416;
            a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
            a.body.clear();
          } else {
            a.status = 206;
            a.headers.emplace_back("Content-Range", "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) +
                                                        "/" + std::to_string(total));
            // `last` is inclusive, hence the + 1: for "bytes=2-3" this takes 2 bytes from offset
            // 2.
            a.body = a.body.substr(r->first, r->last - r->first + 1);
          }
        }
      }
    }
    if (a.wrong_bytes) {
      for (auto& c : a.body) c = static_cast<char>(~static_cast<unsigned char>(c));
    }

    // The result is ignored: a shutdown merely shortens the delay and the answer is still
    // prepared.
    sleep(a.head_delay);

    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    // The chunked branch comes first and looks at neither `trickle` nor `cut_after`; it is also
    // the only one that calls `body_hold`. HEAD skips it because there is no body to send.
    if (a.chunked && rec.method != "HEAD") {
      // The provider runs after this function has returned and `a` is gone, so it shares ownership
      // of its own copy of the body.
      auto body = std::make_shared<std::string>(a.body);
      auto stall_at = a.stall_after;
      auto stall = a.body_stall;
      auto hold = a.body_hold;
      const bool pauses = stall.count() > 0 || hold;
      res.set_chunked_content_provider(
          a.content_type, [this, body, stall_at, stall, hold, pauses](std::size_t offset, httplib::DataSink& sink) {
            // Without a Content-Length the client learns the end only from done().
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            // With 10 bytes and stall_after 4, the first call writes 0 to 3, the second pauses at
            // offset 4 and writes the rest, and the third finishes. A pause therefore needs a
            // `stall_after` strictly inside the body, at least 1 and below its size.
            if (pauses && offset == std::min(stall_at, body->size()) && offset > 0) {
              if (!sleep(stall)) return false;
              if (hold) hold();
            }
            std::size_t end = body->size();
            if (pauses && offset < stall_at) end = std::min(end, stall_at);
            sink.write(body->data() + offset, end - offset);
            return true;
          });
      return;
    }
    if (a.trickle.count() > 0 && rec.method != "HEAD") {
      auto body = std::make_shared<std::string>(a.body);
      auto gap = a.trickle;
      res.set_content_provider(body->size(), a.content_type,
                               [this, body, gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first byte goes out at once and each later one waits first,
                                 // so n bytes take n - 1 gaps. Returning false on shutdown aborts
                                 // the transfer.
                                 if (offset > 0 && !sleep(gap)) return false;
                                 sink.write(body->data() + offset, 1);
                                 return true;
                               });
      return;
    }
    bool faulty = a.cut_after.has_value() || a.body_stall.count() > 0;
    // HEAD takes the plain path as well, since body faults have nothing to act on there.
    if (!faulty || rec.method == "HEAD") {
      res.set_content(a.body, a.content_type);
      return;
    }
    // Kept across the provider's calls; `stalled` makes the pause happen only once.
    struct Progress {
      std::string body;
      std::optional<std::size_t> cut;
      std::size_t stall_at;
      std::chrono::milliseconds stall;
      bool stalled = false;
    };
    auto p = std::make_shared<Progress>(Progress{a.body, a.cut_after, a.stall_after, a.body_stall});
    res.set_content_provider(
        a.body.size(), a.content_type, [this, p](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // With 10 bytes and cut_after 3, the first call stops at byte 3 and the next one fails
          // here, leaving the client 7 bytes short of the announced length.
          if (p->cut && offset >= *p->cut) return false;  // close with bytes missing
          if (p->stall.count() > 0 && !p->stalled && offset >= p->stall_at) {
            p->stalled = true;
            if (!sleep(p->stall)) return false;
          }
          std::size_t end = offset + length;
          if (p->cut) end = std::min(end, *p->cut);
          // Ends the write at the stall point so that the next call starts there and pauses. With
          // stall_after 0 the pause comes before the first body byte.
          if (p->stall.count() > 0 && !p->stalled && offset < p->stall_at) end = std::min(end, p->stall_at);
          if (end > offset) sink.write(p->body.data() + offset, end - offset);
          return true;
        });
  }
};

FakeBackend::FakeBackend() : FakeBackend(FakeBackendOptions{}) {}

FakeBackend::FakeBackend(FakeBackendOptions options) : impl_(std::make_unique<Impl>()) {
  auto& s = impl_->server;
  // A held or stalled request occupies its worker thread, so the pool has to be larger than the
  // number of requests a test keeps waiting at once. The server takes ownership of the pointer.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // One request per connection by default: an idle kept-alive connection of
  // a client that outlives the server would otherwise hold up the shutdown.
  if (!options.keep_alive) s.set_keep_alive_max_count(1);
  if (options.keep_alive && options.keep_alive_requests > 0) s.set_keep_alive_max_count(options.keep_alive_requests);
  auto listener = std::make_shared<socket_t>(INVALID_SOCKET);
  if (options.backlog > 0) {
    s.set_socket_options([listener](socket_t sock) {
      // Setting a callback replaces the library's default one, so its options are applied by hand
      // before the socket is noted for the second listen().
      httplib::default_socket_options(sock);
      *listener = sock;
    });
  }
  auto h = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  auto with_body = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) { impl->handle(req, res, &reader); };
  s.Get(".*", h);  // also HEAD, answered only by HEAD routes
  s.Post(".*", with_body);
  s.Put(".*", with_body);
  s.Patch(".*", with_body);
  s.Delete(".*", with_body);
  s.Options(".*", h);
  if (options.port > 0) {
    if (!s.bind_to_port("127.0.0.1", options.port))
      throw std::runtime_error("fake backend: cannot bind 127.0.0.1:" + std::to_string(options.port));
    impl_->port = options.port;
  } else {
    impl_->port = s.bind_to_any_port("127.0.0.1");
  }
  if (impl_->port <= 0) throw std::runtime_error("fake backend: cannot bind 127.0.0.1");
  // The library has listened with its fixed backlog; listening again sets
  // the larger one (Linux takes it, Winsock keeps the first).
  if (options.backlog > 0 && *listener != INVALID_SOCKET) (void)::listen(*listener, options.backlog);
  // Binding was done on the calling thread, so the port is already known and a bind failure throws
  // from the constructor. `s` stays valid because Impl lives on the heap.
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under `stop_mu` so that a sleeper cannot miss the wake-up between its check and
// its wait. Handlers waiting on a Gate are not woken here; the gate must be opened first, or the
// join waits for them.
FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(impl_->stop_mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeBackend::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int FakeBackend::port() const { return impl_->port; }

void FakeBackend::route(std::string method, std::string pattern, Handler handler, Match match) {
  Route r;
  r.method = std::move(method);
  r.pattern = std::move(pattern);
  r.match = match;
  // Compiled before the lock and the push, so an invalid pattern throws std::regex_error to the
  // caller and leaves the route table unchanged.
  if (match == Match::Regex) r.re = std::regex(r.pattern);
  r.handler = std::move(handler);
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(std::move(r));
}

void FakeBackend::route(std::string method, std::string pattern, Answer answer, Match match) {
  route(std::move(method), std::move(pattern), Handler([answer](const RecordedRequest&) { return answer; }), match);
}

void FakeBackend::route(std::string method, std::string pattern, std::vector<Answer> sequence, Match match) {
  // An empty sequence has no last answer to repeat, and size() - 1 below would wrap around.
  if (sequence.empty()) throw std::invalid_argument("fake backend: empty answer sequence");
  // find() copies the handler for each request, so the position must be shared between copies, and
  // atomic because requests run on several threads.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  auto seq = std::make_shared<const std::vector<Answer>>(std::move(sequence));
  route(std::move(method), std::move(pattern), Handler([seq, next](const RecordedRequest&) {
          std::size_t i = next->fetch_add(1);
          // With two answers, requests 0, 1, 2 and 3 get entries 0, 1, 1 and 1.
          return (*seq)[std::min(i, seq->size() - 1)];
        }),
        match);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

// Compares the path as sent and without its query: "/f/a%20b" finds a request for
// "/f/a%20b?x=%2F".
std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Requests answered with 404 or 405 count too, since logging comes before routing.
std::size_t FakeBackend::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                                [&](const auto& r) { return r.method == method && r.path == path; }));
}

// Forgets the requests only; routes stay, and answer sequences continue from where they were.
void FakeBackend::clear_log() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

std::optional<std::string> percent_decode(std::string_view path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    if (c != '%') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Both digits must exist: in "a%4" the "%" is at 1 and 1 + 2 reaches the size 3, so it is
    // refused.
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not scanned again, so "%2520" becomes
    // "%20", and a decoded byte may have any value, even one refused when bare.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

int closed_port() {
  // Bound, never listened, then closed: connecting is refused.
  return LoopbackSocket::bind_loopback(false, false).port();
}

}  // namespace ozo::test
