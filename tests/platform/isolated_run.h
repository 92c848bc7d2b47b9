#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ozo::test {

// Runs `body` in a freshly started copy of the test binary, so that
// process-wide state of libsecret and GDBus (backend, bus connection) starts
// clean and does not leak into other tests. `body` returns its failures.
inline void run_isolated(std::vector<std::string> (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto failures = body();
        for (const auto& f : failures) std::fprintf(stderr, "FAILED: %s\n", f.c_str());
        std::exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace ozo::test

#define OZO_CHECK(failures, cond, what)                      \
  do {                                                       \
    if (!(cond)) (failures).push_back(std::string(what));    \
  } while (0)
