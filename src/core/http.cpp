/*
 * An HTTP client over libcurl's multi interface that runs each transfer on the thread calling it.
 * Client::send sets up a Transfer, pumps it until the final response head is in and hands it to a
 * Response, whose body reads pump the same transfer further. libcurl's callbacks fill the head
 * fields and a bounded buffer, which the readers drain. Transfers of one client share its options,
 * its DNS and TLS session caches and a pool of multi handles. No background thread exists, so a
 * body advances only while one of the readers runs.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

namespace ozo::http {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one poll waits at most, so the stop flag and deadlines are seen
// promptly.
constexpr auto kPollSlice = 50ms;
// Body bytes held before the transfer is paused until the caller reads. The
// socket's own buffers keep the data coming meanwhile, so a few hundred KiB
// per transfer suffice even with a dozen transfers at once.
constexpr std::size_t kHighWater = 256 * 1024;
// Idle transfer contexts (each with its connection cache) kept per client.
constexpr std::size_t kMaxIdleMultis = 16;
constexpr long kMaxRedirects = 10;

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Header names and values must not be able to smuggle in extra lines.
bool header_safe(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A malformed URL has no case here and becomes Other; Transfer::done_error refines it, because
// that needs the URL and the redirect target.
ErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::NameResolution;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::TooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::ProtocolNotAllowed;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::BodyTooLarge;
    // For these codes the answer ended early, broke off or never came.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
      return ErrorKind::Cut;
    case CURLE_SEND_ERROR:
      return ErrorKind::Send;
    default:
      return ErrorKind::Other;
  }
}

// libcurl's general text becomes the outer label and the detail its cause, e.g. "Timeout was
// reached: no response head received within 500 ms". A detail that equals the general text is
// dropped, so it is not said twice.
HttpError make_error(ErrorKind kind, CURLcode code, std::string_view detail) {
  Error e(curl_easy_strerror(code));
  if (!detail.empty() && detail != curl_easy_strerror(code)) e = Error(std::string(detail)).context(curl_easy_strerror(code));
  return HttpError{kind, std::move(e)};
}

HttpError curl_failure(CURLcode code, const char* errbuf) {
  std::string_view detail = errbuf ? trim(errbuf) : std::string_view();
  return make_error(classify(code), code, detail);
}

// True when the URL names a scheme and it is not http or https.
bool foreign_scheme(std::string_view url) {
  std::size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.')) ++i;
  if (i == 0 || i == url.size() || url[i] != ':' || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  const std::string_view scheme = url.substr(0, i);
  return !iequals(scheme, "http") && !iequals(scheme, "https");
}

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

void global_init() {
  // Concurrent callers wait here until the one global initialisation has finished, since not every
  // libcurl build allows it to run in parallel.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

namespace detail {

// What the transfers of one client share. Each Transfer holds it by shared_ptr, so it lives until
// the last of them has ended, even when the Client goes first.
struct ClientState {
  ClientOptions options;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, so a DNS lookup does not wait for the TLS session
  // cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mu;
  // Guarded by pool_mu. Multis in here carry no easy handle.
  std::vector<CURLM*> idle;

  // No Transfer is left by now, so no easy handle still uses the share; curl_share_cleanup refuses
  // to free one that is in use.
  ~ClientState() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
    if (share) curl_share_cleanup(share);
  }

  // Takes the multi returned last, whose cached connections are the freshest. The result is null
  // when the pool is empty and curl_multi_init fails, so callers have to check it.
  CURLM* take_multi() {
    {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }

  // The multi must be empty of easy handles, as another thread may take it at once. A surplus one
  // is cleaned up outside the lock, so closing its connections does not hold up other transfers.
  void give_back(CURLM* m) {
    {
      std::lock_guard lock(pool_mu);
      if (idle.size() < kMaxIdleMultis) {
        idle.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

  // libcurl's access mode (shared or single) is ignored: every lock is exclusive. The modulo keeps
  // the index inside the array.
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ClientState*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<ClientState*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }
};

// One request and its answer. libcurl's callbacks hold its raw address, so it must stay in place
// once send has registered it; moving a Response moves only the owning pointer. Its fields have no
// lock, so one thread at a time may drive or read it.
struct Transfer {
  // Declared first so the share and the pool outlive the handles below.
  std::shared_ptr<ClientState> client;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  // Set only after curl_multi_add_handle succeeded; tells the destructor whether there is
  // something to remove.
  bool added = false;
  bool head_request = false;
  bool foreign_url = false;  // the request's own URL names a scheme other than http(s)

  // libcurl reads the body from here without copying it, so it must not change until the transfer
  // ends.
  std::string post_body;
  char errbuf[CURL_ERROR_SIZE] = {};
  // The caller's flag, or null for none. Body reads consult it too, so it must outlive the
  // Response and not just the send call.
  const std::atomic<bool>* stop = nullptr;

  // Head parsing: one block per response (redirects and 1xx make several).
  int block_status = 0;
  // Stays set after its block has ended, so done_error can look at the redirect that failed.
  bool block_has_location = false;
  Headers block_headers;
  bool head_done = false;

  // The final head; meaningful once head_done is set.
  int status = 0;
  Headers headers;
  std::string final_url;

  // Body bytes received but not yet handed to the caller.
  std::string buf;
  // Bytes of buf before this position are already consumed.
  std::size_t buf_pos = 0;
  // Set when on_write refused data; pump clears it and resumes.
  bool paused = false;

  bool done = false;
  CURLcode result = CURLE_OK;
  // A fixed end for the whole body, unlike request_timeout, which starts anew with each call of
  // window_deadline.
  std::optional<Clock::time_point> body_deadline;

  // The order matters: the easy handle leaves the multi before it is cleaned up, the form and
  // header list it points to are freed after it, and the multi goes back to the pool last, when it
  // is empty. Members still null are skipped, so this also cleans up after a send that failed
  // half-way.
  ~Transfer() {
    if (easy) {
      if (added) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    if (mime) curl_mime_free(mime);
    if (header_list) curl_slist_free_all(header_list);
    if (multi) client->give_back(multi);
  }

  std::size_t buffered() const { return buf.size() - buf_pos; }

  // n must not exceed buffered(). With 100 bytes held, consume(40) leaves 60 starting at position
  // 40; consume(60) then empties the string and resets the position, so no bytes are shifted for
  // partial reads.
  void consume(std::size_t n) {
    buf_pos += n;
    if (buf_pos == buf.size()) {
      buf.clear();
      buf_pos = 0;
    }
  }

  // The first call wins: it freezes the current block as the final head, and later calls change
  // nothing.
  void finish_head() {
    if (head_done) return;
    head_done = true;
    status = block_status;
    headers = block_headers;
  }

  // libcurl calls this once per header line, without a terminating NUL. Returning anything but the
  // full length would abort the transfer, so lines of no use are still reported as taken. For a
  // 302 with Location followed by a 200, the first block is passed over and the second becomes the
  // head.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    if (t->head_done) return len;  // trailers
    std::string_view line(data, len);
    // A status line opens a new block and drops what a redirect or 1xx before it left behind.
    if (line.starts_with("HTTP/")) {
      t->block_headers.clear();
      t->block_has_location = false;
      t->block_status = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        // "HTTP/1.1 404 Not Found" gives 4, 40, 404 and stops at the space; "HTTP/2 200" works the
        // same without a phrase.
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
        t->block_status = code;
      }
      return len;
    }
    std::string_view body = trim(line);
    if (body.empty()) {
      // End of one header block: final unless informational or a redirect
      // that libcurl is about to follow.
      bool informational = t->block_status >= 100 && t->block_status < 200;
      // A 3xx without Location, such as a usual 304, is not followed and so counts as final.
      bool redirect = t->block_status >= 300 && t->block_status < 400 && t->block_has_location;
      if (!informational && !redirect) t->finish_head();
      return len;
    }
    // A folded header continues on a line that starts with white space; it is joined to the value
    // before it with one space. The line is not empty here because its trimmed form is not, so
    // front() is valid.
    if ((line.front() == ' ' || line.front() == '\t') && !t->block_headers.empty()) {
      auto& v = t->block_headers.back().second;
      v += ' ';
      v += body;
      return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (iequals(name, "location")) t->block_has_location = true;
    // Repeated names stay separate entries in order of arrival; Response::header returns the
    // first.
    t->block_headers.emplace_back(std::move(name), std::move(value));
    return len;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    // Body bytes prove that the head is over, whatever the header lines looked like.
    t->finish_head();
    // A chunk is taken whole or refused whole, and the limit is tested before it is added, so the
    // buffer can pass kHighWater by less than one chunk: 262143 bytes held plus 16384 arriving
    // makes 278527. A refused chunk is not lost; libcurl delivers it again after the pause.
    if (t->buffered() >= kHighWater) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->buf.append(data, len);
    return len;
  }

  // Has to run after each libcurl call that can end the transfer, or pump would not notice the
  // end. The result is copied because the message is only valid while libcurl keeps it.
  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        result = msg->data.result;
      }
    }
  }

  // Drives the transfer until `ready()` holds, the transfer ends, the
  // deadline passes (`on_timeout`) or the stop flag is set.
  template <class Ready>
  HttpResult<void> pump(Ready ready, std::optional<Clock::time_point> deadline, const char* what,
                        std::chrono::milliseconds window) {
    // ready() comes before the stop flag and the deadline, so bytes already buffered still count
    // as success when time is up. The end of the transfer also returns success, even if it failed:
    // callers must look at done and result themselves.
    while (!ready() && !done) {
      if (stop && stop->load()) return std::unexpected(HttpError{ErrorKind::Cancelled, Error("request cancelled")});
      auto now = Clock::now();
      if (deadline && now >= *deadline) {
        return std::unexpected(make_error(ErrorKind::Timeout, CURLE_OPERATION_TIMEDOUT,
                                          std::string(what) + " within " + ms_text(window)));
      }
      // Resumes only once the reader has drained the buffer. curl_easy_pause may call on_write
      // before it returns, and that may pause again, so the flag is cleared first; clearing it
      // afterwards would lose the new pause and stall the transfer. The loop then starts over to
      // test what arrived.
      if (paused && buffered() == 0) {
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
        collect_done();
        continue;
      }
      int running = 0;
      // Does not wait; on_header and on_write run inside this call.
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        return std::unexpected(HttpError{ErrorKind::Other, Error(curl_multi_strerror(mc))});
      }
      collect_done();
      if (ready() || done) break;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
      if (deadline) {
        // The cast cuts off fractions, so 1 ms is added: with 0.4 ms left the wait is 1 ms rather
        // than 0, which would spin. With 20.3 ms left it is 21 ms, with 3 s left the slice of 50
        // ms, and a deadline just passed gives 1 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()) + 1ms;
        wait = std::clamp(left, 1ms, wait);
      }
      // Returns early when a socket becomes active, so the slice does not delay data.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    return {};
  }

  // The earlier of request_timeout counted from now and the fixed body deadline. A timeout of 30 s
  // with the body deadline 10 s away gives 10 s; with neither set there is no deadline. text()
  // asks once for the whole body, while read() and stream() ask anew before each wait, so there it
  // bounds silence rather than total time.
  std::optional<Clock::time_point> window_deadline() const {
    std::optional<Clock::time_point> d;
    if (client->options.request_timeout) d = Clock::now() + *client->options.request_timeout;
    if (body_deadline && (!d || *body_deadline < *d)) d = body_deadline;
    return d;
  }

  // The bound named in a time-out error.
  std::chrono::milliseconds window() const {
    const auto& o = client->options;
    // Names a configured length, not the time that was left: total 5 s and request 30 s give 5000
    // ms.
    if (o.total_timeout && (!o.request_timeout || *o.total_timeout < *o.request_timeout)) return *o.total_timeout;
    return o.request_timeout.value_or(0ms);
  }

  // Meaningful only once done is set with a result other than CURLE_OK.
  HttpError done_error() const {
    HttpError e = curl_failure(result, errbuf);
    // A libcurl built for HTTP alone cannot even parse a URL or a redirect
    // with a scheme it does not know (file:, ftp:) and calls it malformed; the
    // refusal is still one of a protocol.
    if (result != CURLE_URL_MALFORMAT) return e;
    if (foreign_url) e.kind = ErrorKind::ProtocolNotAllowed;
    // No new status line has come since the failed redirect, so block_headers still hold its
    // Location.
    if (block_has_location) {
      for (const auto& [name, value] : block_headers)
        if (iequals(name, "location") && foreign_scheme(value)) e.kind = ErrorKind::ProtocolNotAllowed;
    }
    return e;
  }
};

}  // namespace detail

// ---- names and texts ----

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Patch: return "PATCH";
  }
  // Reached only by a value without a case above.
  return "GET";
}

// The path is appended as it stands and has to bring its own slash: "host/v1/" and "/items" give
// "host/v1/items".
std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

// Codes not listed give an empty view, which status_text turns into its placeholder.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// 404 gives "404 Not Found", 299 gives "299 <unknown status code>".
std::string status_text(int status) {
  const auto phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// ---- Response ----

Response::Response(std::unique_ptr<detail::Transfer> t) : t_(std::move(t)) {}
// Defaulted here, where Transfer is complete, as unique_ptr needs to delete it. A moved-from
// Response holds null; the accessors then give 0 or empty values and the body reads an error.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return t_ ? t_->status : 0; }

const Headers& Response::headers() const {
  // Static, so the returned reference stays valid when there is no transfer.
  static const Headers empty;
  return t_ ? t_->headers : empty;
}

// Ignores case and returns the first match. An absent header gives nullopt, one without a value an
// empty string.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers()) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

const std::string& Response::final_url() const {
  static const std::string empty;
  return t_ ? t_->final_url : empty;
}

// Collects what is left of the body, so bytes already taken through read() are not in it. One
// deadline covers the whole call.
HttpResult<std::string> Response::text() {
  if (!t_) return std::unexpected(HttpError{ErrorKind::Other, Error("no response")});
  auto& t = *t_;
  const std::size_t cap = t.client->options.max_body_bytes;
  auto too_large = [&] {
    return make_error(ErrorKind::BodyTooLarge, CURLE_FILESIZE_EXCEEDED,
                      "response body larger than " + std::to_string(cap) + " bytes");
  };
  auto declared = header("Content-Length");
  // Refuses a large body before it is downloaded. The answer to a HEAD declares a length without
  // sending a body, and with Content-Encoding the length counts the encoded bytes, so neither is
  // judged by it.
  if (declared && !t.head_request && !header("Content-Encoding")) {
    // stoull throws on text that is no number or is out of range. Such a length is ignored, since
    // the count below enforces the cap anyway.
    try {
      if (std::stoull(*declared) > cap) return std::unexpected(too_large());
    } catch (...) {
    }
  }
  std::string out;
  auto deadline = t.window_deadline();
  for (;;) {
    // Draining comes before the test of done, because one pump can both deliver the last bytes and
    // end the transfer. The cap is tested before the copy: with a cap of 1000, 900 collected and
    // 200 waiting, the call fails without growing the text.
    if (t.buffered() > 0) {
      if (out.size() + t.buffered() > cap) return std::unexpected(too_large());
      out.append(t.buf, t.buf_pos, t.buffered());
      t.consume(t.buffered());
    }
    if (t.done) break;
    auto r = t.pump([&] { return t.buffered() > 0; }, deadline, "body not received", t.window());
    if (!r) return std::unexpected(r.error());
  }
  // A transfer that failed late gives the error alone; the part collected so far is dropped.
  if (t.result != CURLE_OK) return std::unexpected(t.done_error());
  return out;
}

// Replaces the end derived from total_timeout, so it can move it either way. It applies from the
// next wait on.
void Response::set_body_deadline(std::chrono::steady_clock::time_point deadline) {
  if (t_) t_->body_deadline = deadline;
}

HttpResult<std::size_t> Response::read(std::span<char> out) {
  if (!t_) return std::unexpected(HttpError{ErrorKind::Other, Error("no response")});
  auto& t = *t_;
  // 0 otherwise means the end of the body, so an empty span cannot be used to detect it.
  if (out.empty()) return 0;
  if (t.buffered() == 0 && !t.done) {
    auto r = t.pump([&] { return t.buffered() > 0; }, t.window_deadline(), "no body data received", t.window());
    if (!r) return std::unexpected(r.error());
  }
  // Buffered bytes go out before a failure is reported: a body cut after 100 bytes first yields
  // those 100, and a later call returns the error.
  if (t.buffered() > 0) {
    std::size_t n = std::min(out.size(), t.buffered());
    std::memcpy(out.data(), t.buf.data() + t.buf_pos, n);
    t.consume(n);
    return n;
  }
  if (t.result != CURLE_OK) return std::unexpected(t.done_error());
  return 0;
}

// Passes on the body in chunks of whatever size is buffered and returns their total length.
// max_body_bytes is not applied here; a sink that needs a limit has to return false itself.
HttpResult<std::uint64_t> Response::stream(const std::function<bool(std::string_view chunk)>& sink) {
  if (!t_) return std::unexpected(HttpError{ErrorKind::Other, Error("no response")});
  auto& t = *t_;
  std::uint64_t total = 0;
  for (;;) {
    if (t.buffered() == 0 && !t.done) {
      auto r = t.pump([&] { return t.buffered() > 0; }, t.window_deadline(), "no body data received", t.window());
      if (!r) return std::unexpected(r.error());
    }
    if (t.buffered() > 0) {
      // Points into buf, so the sink must neither keep the view nor read from this Response while
      // it runs.
      std::string_view chunk(t.buf.data() + t.buf_pos, t.buffered());
      bool more = sink(chunk);
      total += chunk.size();
      t.consume(chunk.size());
      if (!more) return std::unexpected(HttpError{ErrorKind::Aborted, Error("body transfer stopped by the receiver")});
      continue;
    }
    if (t.result != CURLE_OK) return std::unexpected(t.done_error());
    return total;
  }
}

// Reading to the end lets the connection return to the multi's cache; dropping an unfinished
// HTTP/1 transfer closes it instead.
HttpResult<void> Response::discard() {
  auto r = stream([](std::string_view) { return true; });
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---- Client ----

Result<Client> Client::create(ClientOptions options) {
  // Has to come before the other libcurl calls.
  global_init();
  // Made only to find out here, rather than at the first send, whether handles can be created.
  CURL* probe = curl_easy_init();
  if (!probe) return fail("curl_easy_init failed");
  curl_easy_cleanup(probe);
  auto state = std::make_shared<detail::ClientState>();
  state->options = std::move(options);
  state->share = curl_share_init();
  if (!state->share) return fail("curl_share_init failed");
  // Connections are not shared this way: libcurl does not support that
  // across threads. Each transfer context keeps its own instead.
  curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, &detail::ClientState::lock_cb);
  curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, &detail::ClientState::unlock_cb);
  // The lock callbacks get this raw pointer. It stays valid because the state lives on the heap
  // and frees the share itself.
  curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get());
  // With these two shared, a transfer on another multi can skip a known DNS lookup and resume a
  // TLS session.
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return Client(std::move(state));
}

const ClientOptions& Client::options() const { return state_->options; }

// Returns as soon as the final head is in, with the body still to come. A status such as 404 is a
// success here; errors stand for requests that were invalid or got no usable answer. Each early
// return destroys t, whose destructor frees what was set up so far.
HttpResult<Response> Client::send(const Request& request, const std::atomic<bool>* stop) const {
  auto invalid = [](std::string text) { return std::unexpected(HttpError{ErrorKind::InvalidRequest, Error(std::move(text))}); };
  const auto& opt = state_->options;

  auto t = std::make_unique<detail::Transfer>();
  t->foreign_url = foreign_scheme(request.url);
  // Set before take_multi, since the destructor returns the multi through it.
  t->client = state_;
  t->stop = stop;
  t->head_request = request.method == Method::Head;
  // The clock starts before connecting, so this bound covers connection, head and body together.
  if (opt.total_timeout) t->body_deadline = Clock::now() + *opt.total_timeout;
  t->multi = state_->take_multi();
  if (!t->multi) return std::unexpected(HttpError{ErrorKind::Other, Error("curl_multi_init failed")});
  t->easy = curl_easy_init();
  if (!t->easy) return std::unexpected(HttpError{ErrorKind::Other, Error("curl_easy_init failed")});
  CURL* e = t->easy;

  // "X-A" with "1" gives "X-A: 1", with an empty value "X-A;". On failure curl_slist_append
  // returns null and leaves the old list alone, so header_list is replaced only on success and
  // still owns it.
  auto add_header = [&](std::string_view name, std::string_view value) -> bool {
    std::string line(name);
    // "Name;" is libcurl's way of sending a header with an empty value.
    line += value.empty() ? ";" : ": ";
    line += value;
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (!next) return false;
    t->header_list = next;
    return true;
  };
  // Lets headers given by the caller win over the defaults added below.
  auto has_header = [&](std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& h) { return iequals(h.first, name); });
  };

  for (const auto& [name, value] : request.headers) {
    // A colon in the name would move the split between name and value. The message repeats the
    // name only if it has no line breaks or NUL.
    if (name.empty() || !header_safe(name) || !header_safe(value) || name.find(':') != std::string::npos) {
      return invalid("invalid header " + (header_safe(name) ? name : std::string("name")));
    }
    if (!add_header(name, value)) return invalid("out of memory");
  }
  if (request.bearer_token) {
    // The message leaves the token out.
    if (!header_safe(*request.bearer_token)) return invalid("invalid bearer token");
    if (!add_header("Authorization", "Bearer " + *request.bearer_token)) return invalid("out of memory");
  }

  // Body.
  bool has_body = false;
  std::string content_type;
  bool multipart = false;
  if (const auto* json = std::get_if<nlohmann::ordered_json>(&request.body)) {
    try {
      // Compact output. In strict mode, text that is not valid UTF-8 throws instead of being
      // altered, and the request fails before anything is sent.
      t->post_body = json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const std::exception& ex) {
      return invalid(ex.what());
    }
    content_type = "application/json";
    has_body = true;
  } else if (const auto* raw = std::get_if<RawBody>(&request.body)) {
    t->post_body = raw->bytes;
    content_type = raw->content_type;
    if (!header_safe(content_type)) return invalid("invalid content type");
    has_body = true;
  } else if (const auto* parts = std::get_if<std::vector<MultipartPart>>(&request.body)) {
    t->mime = curl_mime_init(e);
    if (!t->mime) return invalid("curl_mime_init failed");
    for (const auto& p : *parts) {
      curl_mimepart* part = curl_mime_addpart(t->mime);
      if (!part) return invalid("curl_mime_addpart failed");
      curl_mime_name(part, p.name.c_str());
      // libcurl copies the part's data, and the explicit size lets it contain NUL bytes.
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    // libcurl writes the Content-Type of a form itself, as it must name the boundary; the step
    // below therefore leaves forms out.
    multipart = true;
    has_body = true;
  }
  // A body given with HEAD is dropped; setting it would turn the request into a POST.
  if (request.method == Method::Head) has_body = false;

  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      if (!has_body) {
        // An empty POST still declares its (zero) length.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      }
      break;
    default:
      break;
  }
  // CURLOPT_CUSTOMREQUEST changes only the method word; whether a body is sent depends on the
  // options below. libcurl copies the string, so the temporary may go.
  if (request.method != Method::Get && request.method != Method::Head && request.method != Method::Post) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
  } else if (request.method == Method::Get && has_body) {
    // Setting a body below switches libcurl to POST; the explicit word keeps this a GET.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
  }
  if (has_body) {
    if (multipart) {
      curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    } else {
      // The size is given explicitly, because the body may contain NUL bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->post_body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->post_body.data());
    }
  }
  if ((has_body || request.method == Method::Post) && !multipart && !has_header("Content-Type")) {
    // libcurl would otherwise label every POST as a form; "Content-Type:"
    // (nothing after the colon) removes its default.
    std::string line = content_type.empty() ? std::string("Content-Type:") : "Content-Type: " + content_type;
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (!next) return invalid("out of memory");
    t->header_list = next;
  }
  if (has_body && !has_header("Expect")) {
    // No 100-continue round trip: the head deadline should measure the server.
    curl_slist* next = curl_slist_append(t->header_list, "Expect:");
    if (!next) return invalid("out of memory");
    t->header_list = next;
  }

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // The list is not copied, so the Transfer keeps it until the easy handle is gone.
  if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  // Keeps libcurl from using signals for timeouts, which would disturb other threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Holds redirects to the same two schemes, so an answer cannot lead to a local file.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // on_header passes over a 3xx with Location because of this option; the two must change
  // together.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (opt.decode_content) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  if (opt.tcp_keepalive) {
    long idle = static_cast<long>(std::max<long long>(1, opt.tcp_keepalive->count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, idle);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, idle);
  }
  curl_easy_setopt(e, CURLOPT_SHARE, state_->share);
  if (opt.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, opt.user_agent->c_str());
  if (opt.connect_timeout) {
    // Zero would mean libcurl's own default here, so it is raised to 1 ms.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, opt.connect_timeout->count())));
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &detail::Transfer::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  if (CURLMcode mc = curl_multi_add_handle(t->multi, e); mc != CURLM_OK) {
    return std::unexpected(HttpError{ErrorKind::Other, Error(curl_multi_strerror(mc))});
  }
  t->added = true;

  // Body bytes that arrive along with the head stay in buf for the first read.
  auto r = t->pump([&] { return t->head_done; }, t->window_deadline(), "no response head received", t->window());
  if (!r) return std::unexpected(r.error());
  // A failure after the head (e.g. a cut body) belongs to the body read.
  if (t->done && t->result != CURLE_OK && !t->head_done) return std::unexpected(t->done_error());
  if (!t->head_done) {
    // Finished without a final head we recognised (e.g. an unfollowed
    // redirect): take what libcurl saw last.
    t->finish_head();
  }
  long code = 0;
  // libcurl's own status replaces the parsed one, unless it has none to give.
  if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) t->status = static_cast<int>(code);
  char* url = nullptr;
  // The string belongs to the easy handle, so it is copied. After redirects it is the last URL.
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t->final_url = url;
  return Response(std::move(t));
}

}  // namespace ozo::http
