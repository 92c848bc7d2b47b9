/*
 * Checks the worker that posts a device identifier and treats an HTTP 403 reply as a ban. A helper
 * runs that worker on the test's own thread and gathers its effects: the message on the ban
 * channel, the text on standard error and the repaint requests. Most tests compare these for a
 * given reply; the last goes through the spawning function, which starts nothing for an empty
 * identifier.
 */
#include "backend/device_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "social/counting_repaint.h"
#include "support/fake_backend.h"

namespace ozo {
namespace {

using test::Answer;
using test::FakeBackend;

struct ReportOutcome {
  std::optional<std::string> ban;  // the message on the ban channel, if any
  std::string err;
  int repaints = 0;
};

ReportOutcome report(const std::string& base, const std::string& hwid = "ab12") {
  auto repaint = std::make_shared<test::CountingRepaint>();
  auto [tx, rx] = channel<std::string>();
  ::testing::internal::CaptureStderr();
  // Called directly rather than spawned, so everything has happened by the time it returns. It
  // takes over the sender, which must be gone afterwards: the second try_recv below expects a
  // disconnected channel, which also proves there was at most one message.
  hwid_send_thread(std::move(tx), base, hwid, "tok-7", repaint);
  ReportOutcome out;
  out.err = ::testing::internal::GetCapturedStderr();
  auto got = rx.try_recv();
  if (got.has_value()) out.ban = std::move(*got.value);
  EXPECT_TRUE(rx.try_recv().disconnected());
  out.repaints = repaint->requests;
  return out;
}

TEST(DeviceReport, PostsTheIdentifierWithTheBearerAndNoUserAgent) {
  FakeBackend be;
  be.route("POST", "/api/launcher/hwid", Answer::status_only(204));
  auto out = report(be.base_url() + "/", "0f9e");
  EXPECT_EQ(out.ban, std::nullopt);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.repaints, 0);
  auto log = be.requests_to("/api/launcher/hwid");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, R"({"hwid":"0f9e"})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(log[0].header("User-Agent"), std::nullopt);
}

TEST(DeviceReport, EachAnswerHasItsOutcome) {
  struct Case {
    Answer answer;
    std::optional<std::string> ban;
    std::string line;
  } cases[] = {
      {Answer::text(403, "Мультиаккаунт\n"), "Мультиаккаунт\n", "hwid send: BANNED (Мультиаккаунт\n)\n"},
      {Answer::text(403, ""), "", "hwid send: BANNED ()\n"},
      {Answer::text(403, std::string(kBanReasonMaxBytes + 1, 'x')), std::string(kBanFallbackReason),
       "hwid send: BANNED (забанен по железу)\n"},
      {Answer::text(401, "expired"), std::nullopt, "hwid send: HTTP 401 Unauthorized\n"},
      {Answer::text(500, "oops"), std::nullopt, "hwid send: HTTP 500 Internal Server Error\n"},
      {Answer::text(599, ""), std::nullopt, "hwid send: HTTP 599 <unknown status code>\n"},
      {Answer::json(200, "{}"), std::nullopt, ""},
  };
  // Of these replies only 403 bans, and an empty body still bans, with an empty reason. The reason
  // is passed on untouched, newline included, while one of kBanReasonMaxBytes + 1 bytes is
  // replaced whole by kBanFallbackReason rather than cut.
  for (const auto& c : cases) {
    FakeBackend be;
    be.route("POST", "/api/launcher/hwid", c.answer);
    auto out = report(be.base_url());
    EXPECT_EQ(out.ban, c.ban) << c.answer.status;
    EXPECT_EQ(out.err, c.line);
    EXPECT_EQ(out.repaints, c.ban ? 1 : 0);
  }
}

TEST(DeviceReport, NetworkFailureIsOneLineAndNoBan) {
  auto out = report("http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(out.ban, std::nullopt);
  EXPECT_TRUE(out.err.starts_with("hwid send: network: ")) << out.err;
  // The first newline is also the last character, so exactly one line was printed.
  EXPECT_EQ(out.err.find('\n'), out.err.size() - 1);
}

TEST(DeviceReport, NoReportWhileTheIdentifierIsUnknown) {
  FakeBackend be;
  be.route("POST", "/api/launcher/hwid", Answer::text(403, "banned"));
  EXPECT_EQ(spawn_hwid_send(be.base_url(), "", "tok", nullptr), std::nullopt);
  auto rx = spawn_hwid_send(be.base_url(), "ab", "tok", nullptr);
  ASSERT_TRUE(rx);
  ::testing::internal::CaptureStderr();
  auto reason = rx->recv();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reason, "banned");
  EXPECT_EQ(be.count("POST", "/api/launcher/hwid"), 1u);
}

}  // namespace
}  // namespace ozo
