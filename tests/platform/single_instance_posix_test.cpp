/*
 * Checks that one process at a time holds the launcher lock, and which folder the lock file goes
 * into. The lock tests use a forked child as the rival launcher; it reports its result and keeps
 * its lock until told to end. The folder tests build good and bad candidates in a temporary folder
 * and check that each is accepted, repaired or refused.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// A second launcher process: tries the lock, reports the outcome over a pipe
// and keeps whatever it got until the parent closes `hold`.
class ChildAttempt {
 public:
  // Two pipes tie the processes together: report carries one status byte to the parent, while hold
  // carries no data and only signals by being closed.
  ChildAttempt() {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) std::abort();
    pid_ = ::fork();
    // The child must close its copy of the write end of hold, or its read below would never see
    // end of file.
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      // Made after the fork, so it belongs to the child alone. _exit runs no destructor, so it is
      // the end of the process that frees the lock.
      SingleInstanceLock lock;
      // The status travels as one digit: value 1 is sent as '1', and the parent subtracts '0' to
      // get 1 back.
      char status = static_cast<char>('0' + static_cast<int>(lock.try_acquire().status));
      (void)!::write(report[1], &status, 1);
      char c;
      (void)!::read(hold[0], &c, 1);  // returns at EOF
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    // Stays '?' if the child ends without writing; '?' - '0' is 15, outside the single digits a
    // child can report.
    char status = '?';
    (void)!::read(report[0], &status, 1);
    ::close(report[0]);
    status_ = static_cast<LockStatus>(status - '0');
    hold_fd_ = hold[1];
  }
  ~ChildAttempt() { finish(); }
  LockStatus status() const { return status_; }
  // Closing the pipe must come before waitpid, because the child ends only at end of file and the
  // wait would otherwise never return. Resetting pid_ makes a later call, such as the
  // destructor's, do nothing.
  void finish() {
    if (pid_ <= 0) return;
    ::close(hold_fd_);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_fd_ = -1;
  LockStatus status_ = LockStatus::Failed;
};

TEST(SingleInstanceLock, OnlyOneProcessHoldsIt) {
  SingleInstanceLock mine;
  {
    // The block's end waits for this child to exit, so the lock is free by the time mine tries
    // again.
    ChildAttempt first;
    ASSERT_EQ(first.status(), LockStatus::Acquired);
    EXPECT_EQ(mine.try_acquire().status, LockStatus::HeldByAnother);
    EXPECT_FALSE(mine.held());
  }  // the first process ends and the system drops its lock
  ASSERT_EQ(mine.try_acquire().status, LockStatus::Acquired);
  EXPECT_EQ(mine.try_acquire().status, LockStatus::Acquired);  // holding it already
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "OZO-Launcher-SingleInstance.lock"));
  {
    // Forked while mine holds the lock: even a copy of the holder's process must be refused when
    // it asks anew.
    ChildAttempt second;
    EXPECT_EQ(second.status(), LockStatus::HeldByAnother);
  }
}

TEST(SingleInstanceLock, MissingFolderIsAFailureWithText) {
  test::TempDir dir;
  SingleInstanceLock lock(std::string(kSingleInstanceName), dir / "missing");
  auto attempt = lock.try_acquire();
  EXPECT_EQ(attempt.status, LockStatus::Failed);
  // The text has to name the folder that could not be used.
  EXPECT_NE(attempt.error.find("missing"), std::string::npos) << attempt.error;
}

TEST(SingleInstanceLock, LockFolderChoice) {
  test::TempDir dir;
  fs::create_directories(dir / "runtime");
  ::chmod((dir / "runtime").c_str(), 0700);
  {
    test::ScopedEnv rt("XDG_RUNTIME_DIR", (dir / "runtime").string());
    EXPECT_EQ(single_instance_lock_dir(), dir / "runtime");
  }
  // A planted link as the final component is not trusted as a runtime folder.
  fs::create_directory_symlink(dir / "runtime", dir / "link");
  // The link leads to the very folder accepted above, so being a link is the only difference, and
  // the choice falls back to a per-user folder in /tmp.
  test::ScopedEnv rt("XDG_RUNTIME_DIR", (dir / "link").string());
  auto chosen = single_instance_lock_dir();
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ(*chosen, fs::path("/tmp") / ("ozo-launcher-" + std::to_string(::geteuid())));
}

TEST(PrivateLockDir, CreatesTightensOrRefuses) {
  test::TempDir dir;
  const std::string leaf = "ozo-launcher-" + std::to_string(::geteuid());

  // Only the last folder is created, so a missing parent is an error.
  auto made = private_lock_dir(dir / "fresh");
  EXPECT_FALSE(made) << "parent missing";
  fs::create_directory(dir / "fresh");
  made = private_lock_dir(dir / "fresh");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, dir / "fresh" / leaf);
  // Compares the whole permission mask, so the mode must be exactly 0700.
  EXPECT_EQ(fs::status(*made).permissions() & fs::perms::mask, fs::perms::owner_all);

  fs::create_directories(dir / "loose" / leaf);
  ::chmod((dir / "loose" / leaf).c_str(), 0777);
  ASSERT_TRUE(private_lock_dir(dir / "loose"));
  EXPECT_EQ(fs::status(dir / "loose" / leaf).permissions() & fs::perms::mask, fs::perms::owner_all);

  fs::create_directories(dir / "linked" / "elsewhere");
  // The target is a real folder of this user, so a check that followed the link would accept it.
  fs::create_directory_symlink(dir / "linked" / "elsewhere", dir / "linked" / leaf);
  auto linked = private_lock_dir(dir / "linked");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().text().find("is not a folder"), std::string::npos) << linked.error().text();

  fs::create_directories(dir / "file");
  std::ofstream(dir / "file" / leaf) << "x";
  EXPECT_FALSE(private_lock_dir(dir / "file"));

  if (::geteuid() == 0) {  // only root can plant a folder owned by someone else
    fs::create_directories(dir / "foreign" / leaf);
    // Root passes ordinary permission checks, so this refusal has to come from comparing the
    // owner.
    ASSERT_EQ(::chown((dir / "foreign" / leaf).c_str(), 65534, 65534), 0);
    auto foreign = private_lock_dir(dir / "foreign");
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().text().find("belongs to another user"), std::string::npos);
  }
}

}  // namespace
}  // namespace ozo
