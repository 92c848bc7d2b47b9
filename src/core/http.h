// The one HTTP client of the launcher (libcurl underneath).
//
// `Client::send` returns as soon as the response head has arrived; the body
// is then read on demand (whole as text, pulled piece by piece, pushed to a
// sink, or discarded), so a caller can judge the status first and a large
// download never sits in memory. The request time-out bounds the wait for the
// head; the whole body read as text gets one fresh window of the same length,
// a piecewise read gets one window per piece unless the caller sets a body
// deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace ozo::http {

enum class Method { Get, Head, Post, Put, Delete, Patch };
std::string_view method_name(Method method);

// What went wrong, for callers that classify without parsing words.
enum class ErrorKind {
  NameResolution,      // host or proxy name could not be resolved
  Connect,             // connection refused or failed
  Timeout,             // connect time-out, no head in time, or a body window passed
  Tls,                 // handshake or certificate failure
  TooManyRedirects,
  ProtocolNotAllowed,  // a scheme other than http/https, also as a redirect target
  BodyTooLarge,        // over the client's body cap
  Cut,                 // connection ended early (partial body, receive error, empty reply)
  Send,                // failed while sending the request
  Cancelled,           // the caller's stop flag was set
  Aborted,             // the body sink asked to stop
  InvalidRequest,      // the request itself could not be built (bad header value, JSON body)
  Other,
};

// A failure of a request: its kind and libcurl's wording (outermost first:
// the library's text for the code, then the detail of this transfer).
struct HttpError {
  ErrorKind kind = ErrorKind::Other;
  Error error;

  std::string text() const { return error.text(); }
};

template <class T = void>
using HttpResult = std::expected<T, HttpError>;

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kDefaultMaxBody = 64u * 1024 * 1024;

struct ClientOptions {
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Bounds the wait for the response head; each body read gets a fresh
  // window of the same length. Absent: no bound.
  std::optional<std::chrono::milliseconds> request_timeout;
  // Absent: no User-Agent header at all.
  std::optional<std::string> user_agent;
  // Largest body `Response::text` accepts (decoded bytes).
  std::size_t max_body_bytes = kDefaultMaxBody;
  // On: the library offers every encoding it knows (Accept-Encoding) and
  // decodes the body. Off (every request of the launcher): no such header,
  // and bodies arrive exactly as sent.
  bool decode_content = false;
  // Idle time before TCP keep-alive probes start; absent: no probes.
  std::optional<std::chrono::seconds> tcp_keepalive;
  // Bounds the whole exchange, head and body together, from the start of
  // `send`; it narrows the request time-out's windows, never widens them.
  std::optional<std::chrono::milliseconds> total_timeout;
};

struct RawBody {
  std::string content_type;  // empty: no Content-Type header
  std::string bytes;
};

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;  // empty: libcurl's default for the part
  std::string data;
};

using Body = std::variant<std::monostate, nlohmann::ordered_json, RawBody, std::vector<MultipartPart>>;

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  // Sent as "Authorization: Bearer <token>"; never logged.
  std::optional<std::string> bearer_token;
  // A JSON value is written compact, keys in insertion order, with
  // Content-Type "application/json".
  Body body;
};

namespace detail {
struct Transfer;
struct ClientState;
}  // namespace detail

class Response {
 public:
  Response() = default;
  explicit Response(std::unique_ptr<detail::Transfer> t);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  bool success() const { return status() >= 200 && status() <= 299; }
  // Headers of the final response, in arrival order.
  const Headers& headers() const;
  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // The URL after redirects.
  const std::string& final_url() const;

  // Whole body as text; the whole read must finish within one window and
  // stay under the client's body cap.
  HttpResult<std::string> text();

  // Every later body read also ends at `deadline` (a whole-body or
  // whole-exchange bound for callers that read in pieces).
  void set_body_deadline(std::chrono::steady_clock::time_point deadline);

  // Up to out.size() bytes of the body; 0 at its end. Each call waits at most
  // one window for data.
  HttpResult<std::size_t> read(std::span<char> out);

  // Pushes the body in chunks to `sink` until its end; `sink` returns false to
  // stop (then `Aborted`). Each chunk must arrive within one window. Returns
  // the number of bytes delivered.
  HttpResult<std::uint64_t> stream(const std::function<bool(std::string_view chunk)>& sink);

  // Reads the body to its end and drops it (keeps the connection reusable).
  HttpResult<void> discard();

 private:
  std::unique_ptr<detail::Transfer> t_;
};

// Safe to share between threads; each `send` runs its own transfer, and idle
// connections are kept for reuse by later requests of the same client.
class Client {
 public:
  static Result<Client> create(ClientOptions options);

  // Returns once the final response head has arrived (redirects followed).
  // `stop`, when given, is checked while waiting here and during body reads.
  HttpResult<Response> send(const Request& request, const std::atomic<bool>* stop = nullptr) const;

  const ClientOptions& options() const;

 private:
  explicit Client(std::shared_ptr<detail::ClientState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ClientState> state_;
};

// Base with every trailing "/" removed, then `path` (which starts with "/").
std::string join_url(std::string_view base, std::string_view path);

// Canonical reason phrase, or empty for a code without one.
std::string_view reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

inline bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace ozo::http
