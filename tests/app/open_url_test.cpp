/*
 * Checks which texts open_with passes to a handler program and that each arrives as exactly one
 * unaltered argument. RecordingHandler stands in for the system's opener and writes its arguments
 * to a file; accepted texts are waited for there, while refused ones must leave no file.
 */
#include "app/open_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "launch/run_support.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A handler that writes the number of its arguments and each argument on a
// line of its own, the record appearing whole.
struct RecordingHandler {
  // The order of the members matters: record is built from dir, and program from both.
  test::TempDir dir{"ozo-open-url"};
  fs::path record = dir.path() / "argv.txt";
  fs::path program = test::write_program(dir.path() / "handler", {test::step::record_args(record)});

  std::optional<std::string> wait_record() {
    // A program's start under Wine on a busy machine has taken over 4 s.
    if (!test::wait_for([&] { return fs::exists(record); }, 30s)) return std::nullopt;
    return test::read_text(record);
  }
};

TEST(OpenUrl, WebAddressesAndExistingAbsolutePathsReachTheHandlerAsOneArgument) {
  test::TempDir tmp;
  // A shell would split this name at its spaces and run the parts in $() and backticks.
  const fs::path odd = tmp.path() / "Мои игры & логи; $(touch x) `y`";
  fs::create_directories(odd);
  const std::string cases[] = {
      "https://pay.example/confirm?order=17&amount=100&sig=a|b<c>^%20\"q\"",
      "HTTP://Example.COM/",
      path_utf8(odd),
  };
  for (const auto& text : cases) {
    RecordingHandler h;
    ASSERT_TRUE(open_with(path_utf8(h.program), text)) << text;
    auto record = h.wait_record();
    ASSERT_TRUE(record) << text;
    // The leading 1 is the argument count, so a text split in two would show even if its pieces
    // looked right.
    EXPECT_EQ(*record, "1\n" + text + "\n");
  }
  // If touch x had been run by a shell, x would appear in the working folder or in the opened one.
  EXPECT_FALSE(fs::exists(odd / "x"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST(OpenUrl, RefusesEverythingElseWithoutStartingTheHandler) {
  test::TempDir tmp;
  const std::string cases[] = {
      "",
      "-e",
      "--help",
      "--version",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://example.com/",
      "http://",
      "http:///etc/passwd",
      "httpx://example.com",
      "relative/folder",
      "./x",
      "https://example.com/\nhttp://evil",
      path_utf8(tmp.path() / "does-not-exist"),
      "/\t",
  };
  for (const auto& text : cases) {
    RecordingHandler h;
    EXPECT_FALSE(open_with(path_utf8(h.program), text)) << text;
    // Gives a handler started by mistake a moment to leave its record.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(h.record)) << text;
  }
}

TEST(OpenUrl, AMissingHandlerIsAnError) {
  // The address is an acceptable one, so the error can only come from starting the handler.
  auto r = open_with("/nonexistent/ozo-handler", "https://example.com/");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text().empty());
}

}  // namespace
}  // namespace ozo
