#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/file.h"
#include "platform/win_child.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;

// The exit code of a second process that tries the mutex `name`.
int second_process_sees(const std::string& name) {
  test::TempDir dir;
  auto child = test::start_child(dir.path(), "mutex", name);
  if (!child) return -1;
  auto exit = child->wait();
  return exit && exit->code ? *exit->code : -1;
}

TEST(SingleInstanceWin, ASecondProcessSeesTheNamedMutex) {
  // A name of this run's own, so parallel runs never meet.
  const std::string name = "OZO-Test-" + std::to_string(current_process_id());
  EXPECT_EQ(second_process_sees(name), 10) << "free before anyone holds it";
  {
    SingleInstanceLock lock(name);
    ASSERT_EQ(lock.try_acquire().status, LockStatus::Acquired);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.try_acquire().status, LockStatus::Acquired) << "the holder asking again";
    EXPECT_EQ(second_process_sees(name), 11);
  }
  EXPECT_EQ(second_process_sees(name), 10) << "released with its holder";
}

}  // namespace
}  // namespace ozo
