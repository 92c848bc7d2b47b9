// The old core's last act on Linux: a detached start of the new build in a
// session of its own, then the end of the process (forked here).
#include "update/install_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "support/release_fixtures.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// Runs spawn_and_exit in a child process; returns its wait status and how
// long it lived.
std::pair<int, std::chrono::milliseconds> run_spawn_and_exit(const fs::path& program, const fs::path& atexit_marker) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    static std::string marker = atexit_marker.string();
    std::atexit([] { ::close(::open(marker.c_str(), O_CREAT | O_WRONLY, 0644)); });
    int fd = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC: must still not reach the new program
    ::dup2(fd, 42);
    spawn_and_exit(program);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {status, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(SpawnAndExit, StartsADetachedProgramAndEndsWithCodeZero) {
  test::TempDir dir;
  fs::path out = dir / "started.txt";
  fs::path script = dir / "host";
  write_bytes(script, "#!/bin/sh\n"
                      "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                      "if [ -e /proc/$$/fd/42 ]; then fd=leaked; else fd=closed; fi\n"
                      "echo \"$$ $sid $fd $#\" > '" + out.string() + ".tmp'\n"
                      "mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);

  auto [status, lived] = run_spawn_and_exit(script, dir / "atexit-ran");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(lived.count(), 50);
  EXPECT_FALSE(fs::exists(dir / "atexit-ran"));

  test::wait_for([&] { return fs::exists(out); }, std::chrono::seconds(5));
  std::string line = read_bytes(out);
  std::string pid, sid, fd, argc;
  std::istringstream(line) >> pid >> sid >> fd >> argc;
  EXPECT_EQ(pid, sid) << "the program leads its own session";
  EXPECT_EQ(fd, "closed");
  EXPECT_EQ(argc, "0");
}

TEST(SpawnAndExit, EndsTheProcessEvenWhenTheProgramIsMissing) {
  test::TempDir dir;
  auto [status, lived] = run_spawn_and_exit(dir / "no-such-program", dir / "atexit-ran");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(lived.count(), 50);
  EXPECT_FALSE(fs::exists(dir / "atexit-ran"));
}

}  // namespace
}  // namespace ozo
