/*
 * Runs real programs through run_captured and checks what it hands back: the exit code, the two
 * streams kept apart, the size cap and the error for a program that cannot be started. The time
 * limits passed in are bounds for a stuck run, and a passing test ends well before them.
 */
#include "platform/captured_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>

namespace ozo {
namespace {

using namespace std::chrono_literals;

TEST(CapturedProcess, CollectsBothStreamsAndTheExitCode) {
  auto run = run_captured({"/bin/sh", "-c", "printf out; printf err >&2; exit 3", "ignored"}, 10s);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->signal);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
}

TEST(CapturedProcess, ArgumentsReachTheProgramUntouched) {
  // A shell in between would run the substitution, end the command at the semicolon and expand the
  // asterisk.
  auto run = run_captured({"printf", "%s|", "a b", "$(touch x)", ";", "*"}, 10s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "a b|$(touch x)|;|*|");
}

TEST(CapturedProcess, CapKeepsTheStartAndStillDrainsTheRest) {
  // Five million bytes are far more than a pipe holds, so head can end with code 0 only if reading
  // goes on past the 1000 bytes that are kept.
  auto run = run_captured({"head", "-c", "5000000", "/dev/zero"}, 10s, 1000);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out.size(), 1000u);
}

TEST(CapturedProcess, DoesNotWaitForWhatTheProgramLeftRunning) {
  // The background sleep keeps the pipes open after the shell has ended.
  auto t0 = std::chrono::steady_clock::now();
  auto run = run_captured({"/bin/sh", "-c", "sleep 30 & echo $!"}, 20s);
  ASSERT_TRUE(run);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(run->exit_code, 0);
  // The shell printed the sleep's process id. Text that is no number gives 0, and kill with 0
  // would signal the test's own process group, hence the check.
  if (int pid = std::atoi(run->out.c_str()); pid > 0) ::kill(pid, SIGKILL);
}

TEST(CapturedProcess, UnknownProgramFailsWithTheSystemText) {
  auto run = run_captured({"ozo-no-such-program-here"}, 1s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "No such file or directory");
}

}  // namespace
}  // namespace ozo
