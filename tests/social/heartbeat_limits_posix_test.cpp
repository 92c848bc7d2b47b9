// A thread start refused by the system (RLIMIT_AS), in a process of its own.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/isolated_run.h"
#include "social/heartbeat.h"

namespace ozo {
namespace {

// With no address space left for a thread stack the start fails, and the
// reason is the system's own text.
TEST(PlaySessionHeartbeat, AThreadThatCannotStartCarriesTheSystemText) {
  test::run_isolated(+[] {
    std::vector<std::string> failures;
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit tight{used + (1u << 20), used + (1u << 20)};
    OZO_CHECK(failures, ::setrlimit(RLIMIT_AS, &tight) == 0, "setrlimit");
    PlaySessionJob job;
    job.base_url = "http://127.0.0.1:9";
    job.stop = make_stop_flag();
    job.stop->store(true);
    auto started = spawn_play_session(std::move(job));
    OZO_CHECK(failures, !started, "the thread started");
    if (!started)
      OZO_CHECK(failures, started.error().text() == std::strerror(EAGAIN), "reason: " + started.error().text());
    return failures;
  });
}

}  // namespace
}  // namespace ozo
