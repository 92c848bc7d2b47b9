/*
 * Asks the running Windows machine for its system facts and for the two application data folders.
 * Exact values are unknown in advance, so the checks are about presence, plausible relations
 * between numbers, and the process looking itself up by its own id.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/known_folders.h"

namespace ozo {
namespace {

// The real machine through the Windows services: every reader answers.
TEST(WindowsSystemInfo, ReadsThisMachine) {
  auto sys = current_system_info();
  auto cpu = sys->cpu_times();
  ASSERT_TRUE(cpu);
  EXPECT_GE(cpu->total, cpu->idle);
  auto mem = sys->memory();
  ASSERT_TRUE(mem);
  EXPECT_GT(mem->total_bytes, 0u);
  EXPECT_LE(mem->available_bytes, mem->total_bytes);
  EXPECT_FALSE(sys->processors().empty());

  EXPECT_EQ(sys->self_pid(), current_process_id());
  auto self = sys->process(sys->self_pid());
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->running());
  EXPECT_GT(self->rss_bytes, 0u);

  auto exe = sys->executable_path();
  ASSERT_TRUE(exe);
  // Tied to the name of the test binary.
  EXPECT_EQ(exe->filename(), "ozo_tests.exe");
  EXPECT_FALSE(sys->host_name().empty());
  auto os = sys->os_release();
  ASSERT_TRUE(os);
}

TEST(WindowsKnownFolders, LocalAndRoamingAppDataAreFolders) {
  for (auto folder : {local_app_data_dir(), roaming_app_data_dir()}) {
    // The streamed error() is evaluated only when the check fails, so it is not called on a folder
    // that was found.
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
  }
  EXPECT_NE(*local_app_data_dir(), *roaming_app_data_dir());
}

}  // namespace
}  // namespace ozo
