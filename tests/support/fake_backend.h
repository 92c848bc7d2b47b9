// In-process fake backend for tests: a real HTTP server on 127.0.0.1 with
// scripted routes, fault injection and a request log.
//
//   FakeBackend be;
//   be.route("HEAD", "/api/health", Answer::status_only(200));
//   be.route("GET", "/api/x", {Answer::text(500, "oops"), Answer::json(200, "{}")});
//   be.route("GET", "/files/", [](const RecordedRequest& r) { ... }, Match::Prefix);
//   ... be.base_url() ...
//   EXPECT_EQ(be.requests_to("/api/x").size(), 2);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozo::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string data;
};

// Everything as it came over the wire: the target is not percent-decoded and
// multipart parts keep the order in which they were sent.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // the target up to "?", not decoded
  std::string query;   // raw, without the "?"
  HeaderList headers;
  std::string body;
  std::vector<RecordedPart> parts;
  int remote_port = 0;  // the client's side of the connection

  // First header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The names of all headers, lower-cased.
  std::set<std::string> header_names() const;
  const RecordedPart* part(std::string_view name) const;
};

// One scripted answer with optional faults.
struct Answer {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type = "text/plain";

  std::chrono::milliseconds head_delay{0};   // before anything is sent
  std::chrono::milliseconds body_stall{0};   // pause in the body ...
  std::size_t stall_after = 0;               // ... after this many body bytes
  std::function<void()> body_hold;           // and a wait there until it returns (chunked; Gate::waiter)
  std::optional<std::size_t> cut_after;      // full Content-Length, this many bytes, then close
  bool wrong_bytes = false;                  // every body byte inverted (same length)
  bool ignore_range = false;                 // answer 200 with the whole body despite Range
  bool chunked = false;                      // no Content-Length: the body goes out chunked
  std::chrono::milliseconds trickle{0};      // one body byte per interval (with Content-Length)

  static Answer status_only(int status);
  static Answer text(int status, std::string body);
  static Answer json(int status, std::string body);
  static Answer bytes(int status, std::string body, std::string content_type = "application/octet-stream");
  static Answer redirect(std::string location, int status = 302);
};

using Handler = std::function<Answer(const RecordedRequest&)>;

enum class Match { Exact, Prefix, Regex };

struct FakeBackendOptions {
  // Serve many requests per connection, so a test can tell whether a client
  // reuses its connection (remote_port); clients must be gone before the
  // server, or its shutdown waits for their idle connections.
  bool keep_alive = false;
  // With keep_alive: requests one connection serves before the server closes
  // it; 0 keeps the HTTP library's 5.
  std::size_t keep_alive_requests = 0;
  // Connection attempts the listener queues before it refuses more; 0 keeps
  // the HTTP library's 5, too few for a client that opens a dozen at once.
  int backlog = 0;
  // A fixed port (the local development platform); 0 picks a free one.
  int port = 0;
};

class FakeBackend {
 public:
  FakeBackend();
  explicit FakeBackend(FakeBackendOptions options);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const;

  // Routes added later take precedence and match the path as sent (not
  // percent-decoded). HEAD is answered only by HEAD routes; a path that has
  // routes for other methods gets 405, anything unmatched 404 "no route".
  // A 200 answer with a static body serves "Range: bytes=N-" / "bytes=N-M"
  // as 206 with Content-Range, unless `ignore_range` is set.
  void route(std::string method, std::string pattern, Answer answer, Match match = Match::Exact);
  // Answers in turn; the last one repeats.
  void route(std::string method, std::string pattern, std::vector<Answer> sequence, Match match = Match::Exact);
  void route(std::string method, std::string pattern, Handler handler, Match match = Match::Exact);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds the requests of a route until it is opened (at the latest when it
// goes): the client that sent them waits in its request, so a job's later
// steps cannot run ahead of what a test looks at.
//
//   Gate gate;
//   be.route("GET", "/api/x", gate.hold(Answer::status_only(503)));
class Gate {
 public:
  Gate() = default;
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void open() {
    {
      std::lock_guard lock(state_->mu);
      state_->open = true;
    }
    state_->cv.notify_all();
  }
  // Waits until the gate is open (a body held mid-way: Answer::body_hold).
  std::function<void()> waiter() const {
    return [state = state_] {
      std::unique_lock lock(state->mu);
      ++state->arrived;
      state->cv.wait(lock, [&] { return state->open; });
    };
  }
  // How many requests have reached the gate.
  std::size_t arrived() const {
    std::lock_guard lock(state_->mu);
    return state_->arrived;
  }
  // Answers `then` once the gate is open.
  Handler hold(Answer then) const {
    return [state = state_, then = std::move(then)](const RecordedRequest&) {
      std::unique_lock lock(state->mu);
      ++state->arrived;
      state->cv.wait(lock, [&] { return state->open; });
      return then;
    };
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::size_t arrived = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A target path as a server reads it: "%XX" becomes its byte; nothing when a
// "%" is not followed by two hexadecimal digits or a byte that a client must
// encode (a blank, a control character, anything above 0x7E) was sent bare.
std::optional<std::string> percent_decode(std::string_view path);

// A local TCP port with nothing listening on it (connections are refused).
int closed_port();

// Seconds since 1970, as the backend stamps its records.
inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace ozo::test
