/*
 * Runs the updater's downloads against local servers and checks the returned body, the request
 * headers, the progress messages and the error prefixes. Each download sends its reports into a
 * channel, and drain empties that channel once the call has returned. The scripted backend serves
 * the ordinary cases; an httplib server supplies a chunked answer, and RawServer sends exact bytes
 * for Content-Length values that a normal server would not produce. Pauses in the longer bodies
 * give the downloader time to report.
 */
#include "update/download.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/fake_backend.h"
#include "support/loopback_socket.h"
#include "support/release_fixtures.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeBackend;

// The header test below compares this user agent literally, so the two have to change together.
http::Client updater_client() {
  http::ClientOptions o;
  o.connect_timeout = 10s;
  o.request_timeout = 180s;
  o.user_agent = "ozo-launcher-updater/0.1.36";
  return *http::Client::create(o);
}

// Stops at the first try_recv without a value instead of waiting for more, so call it after the
// download has returned, when its reports are already queued.
std::vector<UpdateStatus> drain(Receiver<UpdateStatus>& rx) {
  std::vector<UpdateStatus> out;
  for (auto m = rx.try_recv(); m.has_value(); m = rx.try_recv()) out.push_back(std::move(*m.value));
  return out;
}

// The unit is chosen before rounding: 1,048,575 is below 1 MiB, so it stays in KB and rounds up to
// "1024.0 KB". MB is the largest unit, even for UINT64_MAX.
TEST(FormatTransferSize, UsesOneDecimalAboveBytes) {
  struct Case {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},           {512, "512 B"},           {1023, "1023 B"},     {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1'048'575, "1024.0 KB"}, {1'048'576, "1.0 MB"}, {24'536'678, "23.4 MB"},
      {UINT64_MAX, "17592186044416.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_transfer_size(c.n), c.text) << c.n;
}

TEST(ReleaseUrl, JoinsPathsAndKeepsAbsoluteUrls) {
  const std::string b = "http://h:1";
  EXPECT_EQ(release_url(b, "files/core.exe"), "http://h:1/files/core.exe");
  EXPECT_EQ(release_url(b, "/files/core.exe"), "http://h:1/files/core.exe");
  EXPECT_EQ(release_url(b, "https://cdn.example/x"), "https://cdn.example/x");
  EXPECT_EQ(release_url(b, "http://other/x"), "http://other/x");
  EXPECT_EQ(release_url(b, "ftp://other/x"), "http://h:1/ftp://other/x");
}

TEST(DownloadWithProgress, ReturnsTheBodyAndReportsProgress) {
  FakeBackend be;
  std::string body = test::random_bytes(300'000, 3);
  Answer slow = Answer::bytes(200, body);
  // Holds the body back for 250 ms after 100,000 bytes. Without the pause a local transfer could
  // end before a report is due, as the short transfer below does.
  slow.stall_after = 100'000;
  slow.body_stall = 250ms;
  be.route("GET", "/files/core", slow);
  auto [tx, rx] = channel<UpdateStatus>();
  auto got = download_with_progress(updater_client(), be.base_url(), "files/core", tx);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_TRUE(*got == body);

  auto req = be.requests_to("/files/core");
  ASSERT_EQ(req.size(), 1u);
  // Asks for uncompressed bytes, so that the announced length and the bytes counted measure the
  // same thing.
  EXPECT_EQ(req[0].header("Accept-Encoding"), "identity");
  EXPECT_EQ(req[0].header("User-Agent"), "ozo-launcher-updater/0.1.36");
  // Compares the whole set of names, so a header added by the client or its library fails the test
  // too.
  EXPECT_EQ(req[0].header_names(), (std::set<std::string>{"host", "accept", "user-agent", "accept-encoding"}));

  // The stall makes at least one report: a text, then progress against the
  // announced size.
  auto msgs = drain(rx);
  // How many reports arrive depends on timing, so only the first pair is examined. The expected
  // total text is 300,000 / 1024 = 292.97, shown as 293.0 KB.
  ASSERT_GE(msgs.size(), 2u);
  auto* text = std::get_if<UpdateText>(&msgs[0]);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text.starts_with("Загрузка: ")) << text->text;
  EXPECT_NE(text->text.find(" / 293.0 KB ("), std::string::npos) << text->text;
  EXPECT_TRUE(text->text.ends_with("/с)")) << text->text;
  auto* progress = std::get_if<UpdateProgress>(&msgs[1]);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->total, body.size());
  EXPECT_GT(progress->done, 0u);
}

TEST(DownloadWithProgress, ShortTransferReportsNothing) {
  FakeBackend be;
  be.route("GET", "/files/small", Answer::bytes(200, "tiny"));
  auto [tx, rx] = channel<UpdateStatus>();
  auto got = download_with_progress(updater_client(), be.base_url(), "/files/small", tx);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "tiny");
  EXPECT_TRUE(drain(rx).empty());
}

TEST(DownloadWithProgress, FailuresCarryTheirStep) {
  FakeBackend be;
  be.route("GET", "/files/gone", Answer::text(500, "oops"));
  Answer cut = Answer::bytes(200, test::random_bytes(10'000, 4));
  // The answer has status 200 and breaks off after 4,000 of 10,000 bytes, so the failure belongs
  // to reading the body and not to the request.
  cut.cut_after = 4'000;
  be.route("GET", "/files/cut", cut);
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  auto [tx, rx] = channel<UpdateStatus>();
  struct Case {
    std::string base, path, prefix;
  } cases[] = {
      {be.base_url(), "/files/gone", "HTTP 500 on " + be.base_url() + "/files/gone"},
      {be.base_url(), "/files/cut", "read body: "},
      {closed, "/files/x", "GET " + closed + "/files/x: "},
  };
  // Only the prefix is compared, because the text after it depends on the network library and the
  // system.
  for (const auto& c : cases) {
    auto got = download_with_progress(updater_client(), c.base, c.path, tx);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_TRUE(got.error().text().starts_with(c.prefix)) << got.error().text();
  }
}

TEST(DownloadWithProgress, WithoutContentLengthTheTotalIsZero) {
  // A chunked answer, which the scripted fake backend does not make.
  httplib::Server server;
  std::string body = test::random_bytes(200'000, 5);
  server.Get("/files/chunked", [&](const httplib::Request&, httplib::Response& res) {
    // Given no length, httplib sends the body chunked and without Content-Length. It calls the
    // provider repeatedly; `sent` lives inside the lambda and carries the position from call to
    // call. Four calls send 50,000 bytes each and a fifth ends the body.
    res.set_chunked_content_provider("application/octet-stream", [&, sent = std::size_t{0}](
                                                                     std::size_t, httplib::DataSink& sink) mutable {
      if (sent >= body.size()) {
        sink.done();
        return true;
      }
      // Pauses once, before the second piece, so that a report falls due while data is still
      // missing.
      if (sent == 50'000) std::this_thread::sleep_for(200ms);
      std::size_t n = std::min<std::size_t>(50'000, body.size() - sent);
      sink.write(body.data() + sent, n);
      sent += n;
      return true;
    });
  });
  // Binding before the thread starts makes the port known here.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  auto [tx, rx] = channel<UpdateStatus>();
  auto got = download_with_progress(updater_client(), "http://127.0.0.1:" + std::to_string(port), "files/chunked", tx);
  // Stop comes before join, because listening ends only when told to. Both come before the first
  // ASSERT, which returns on failure and would otherwise destroy a joinable thread and end the
  // process.
  server.stop();
  t.join();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_TRUE(*got == body);
  auto msgs = drain(rx);
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_NE(std::get<UpdateText>(msgs[0]).text.find(" / 0 B ("), std::string::npos) << std::get<UpdateText>(msgs[0]).text;
  EXPECT_EQ(std::get<UpdateProgress>(msgs[1]).total, 0u);
}

// Answers one connection with `response` verbatim, then closes it.
class RawServer {
 public:
  explicit RawServer(std::string response) : listener_(test::LoopbackSocket::bind_loopback(false, true)) {
    thread_ = std::thread([this, response = std::move(response)] {
      // Waits in slices of 50 ms so that the destructor can end the thread even if no client
      // connects.
      while (!stop_ && !listener_.wait_readable(50ms)) {
      }
      if (stop_) return;
      test::LoopbackSocket c = listener_.accept();
      if (!c.valid()) return;
      std::string req;
      char buf[4096];
      // Reads the request up to its blank line before answering, since closing a socket with
      // unread input can reset the connection and lose the response. The search covers all bytes
      // so far because the marker may be split between reads.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const long n = c.receive(buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      (void)c.send(response.data(), response.size());
    });
  }
  // The flag has to be set before the join, or a thread still waiting for a client would not end.
  // The join also keeps the members alive while the thread uses them.
  ~RawServer() {
    stop_ = true;
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

 private:
  test::LoopbackSocket listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(DownloadWithProgress, AnAbsurdContentLengthIsOnlyAHint) {
  // libcurl takes the first as announced (the body then ends early) and
  // reads the others to the connection's end; none may end the process.
  for (const char* length : {"9223372036854775807", "18446744073709551615", "99999999999999999999999"}) {
    // The first two values are the largest signed and unsigned 64-bit numbers; the third fits
    // neither type.
    SCOPED_TRACE(length);
    RawServer server(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length + "\r\n\r\nabc");
    auto [tx, rx] = channel<UpdateStatus>();
    auto got = download_with_progress(updater_client(), server.base_url(), "/files/core", tx);
    // Both outcomes pass, but a failure must come from the body step, not from the request or the
    // status.
    if (got) {
      EXPECT_EQ(*got, "abc");
    } else {
      EXPECT_TRUE(got.error().text().starts_with("read body: ")) << got.error().text();
    }
  }
}

}  // namespace
}  // namespace ozo
