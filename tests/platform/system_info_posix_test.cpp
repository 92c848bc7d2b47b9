/*
 * Feeds literal /proc text, os-release text and MAC strings to the parse functions, then reads the
 * running machine through linux_system_info(). The parser tests open no files, so each expected
 * number can be worked out from the text beside it. Input without the needed fields has to give an
 * empty result, while a broken line in the mount list is just skipped. The machine test largely
 * checks how values relate to each other or to zero, since the real numbers differ from host to
 * host.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "platform/file.h"

namespace ozo {
namespace {

TEST(ProcParsers, ProcStatSumsTheAggregateLineWithoutGuestTime) {
  const char* text =
      "cpu  4705 356 584 3699 23 23 7 2 900 11\n"
      "cpu0 1393280 32966 572056 13343292 6130 0 17875 0 0 0\n"
      "intr 1462898 0 0\n";
  auto t = parse_proc_stat_cpu(text);
  ASSERT_TRUE(t);
  // The eight columns up to steal add up to 9399. The kernel already counts guest time in user and
  // nice, so adding 900 and 11 would count it twice.
  EXPECT_EQ(t->total, 4705u + 356 + 584 + 3699 + 23 + 23 + 7 + 2);
  // Waiting for I/O counts as idle: 3699 + 23 = 3722.
  EXPECT_EQ(t->idle, 3699u + 23);

  // Old kernels stop after idle; a garbled or missing line gives nothing.
  auto old = parse_proc_stat_cpu("cpu 10 0 5 85\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->total, 100u);
  EXPECT_EQ(old->idle, 85u);
  EXPECT_FALSE(parse_proc_stat_cpu("cpu 10 x 5 85\n"));
  // The per-processor line cpu0 must not pass for the aggregate cpu line.
  EXPECT_FALSE(parse_proc_stat_cpu("cpu0 1 2 3 4\nintr 5\n"));
  EXPECT_FALSE(parse_proc_stat_cpu(""));
}

TEST(ProcParsers, MeminfoPrefersMemAvailableAndFallsBackToFreePlusCaches) {
  auto m = parse_meminfo(
      "MemTotal:       16307128 kB\nMemFree:         1234567 kB\nMemAvailable:    8123456 kB\nBuffers: 10 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total_bytes, 16307128ull * 1024);
  EXPECT_EQ(m->available_bytes, 8123456ull * 1024);

  auto old = parse_meminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\n");
  ASSERT_TRUE(old);
  // Without MemAvailable the figure is free + buffers + cached: 100 + 20 + 300 = 420 kB, a kB
  // being 1024 bytes.
  EXPECT_EQ(old->available_bytes, 420ull * 1024);

  // No readable total means no result, whatever the other fields hold.
  EXPECT_FALSE(parse_meminfo("MemFree: 100 kB\n"));
  EXPECT_FALSE(parse_meminfo("MemTotal: lots kB\nMemAvailable: 1 kB\n"));
}

TEST(ProcParsers, CpuinfoListsLogicalProcessorsWithTopology) {
  std::string block;
  const int cores[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    block += "processor\t: " + std::to_string(i) + "\nvendor_id\t: GenuineIntel\n";
    block += "model name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\ncpu MHz\t\t: 1799.998\n";
    block += "physical id\t: 0\ncore id\t\t: " + std::to_string(cores[i]) + "\n\n";
  }
  auto cpus = parse_cpuinfo(block);
  ASSERT_EQ(cpus.size(), 4u);
  EXPECT_EQ(cpus[0].brand, "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
  // The fraction is dropped, not rounded: 1799.998 gives 1799.
  EXPECT_EQ(cpus[0].freq_mhz, 1799u);
  // The key joins physical id and core id. Processors 0 and 2 share 0:0 here, as two threads of
  // one core do.
  EXPECT_EQ(cpus[0].core_key, "0:0");
  EXPECT_EQ(cpus[3].core_key, "0:1");

  // An ARM board: no model name per processor, no topology.
  auto arm = parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 108.00\n\nprocessor\t: 1\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\n");
  // The closing Hardware block has no processor line, so it adds no entry.
  ASSERT_EQ(arm.size(), 2u);
  EXPECT_EQ(arm[0].brand, "");
  EXPECT_EQ(arm[0].freq_mhz, 0u);
  EXPECT_FALSE(arm[0].core_key);
  EXPECT_TRUE(parse_cpuinfo("").empty());
}

TEST(ProcParsers, ProcessStatSurvivesParenthesesInTheCommandName) {
  const char* stat =
      "1234 (my (odd) proc) S 1 1234 1234 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 4 0 98765 123456789 2048 rest\n";
  // The command name runs to the last closing parenthesis. Ending it at the first one would take
  // the wrong word for the state and shift the fields after it.
  auto p = parse_process(stat, "Name:\tx\nVmRSS:\t  204800 kB\nThreads: 4\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->state, 'S');
  // User and system ticks together: 250 + 50.
  EXPECT_EQ(p->cpu_ticks, 300u);
  EXPECT_EQ(p->start_ticks, 98765u);
  // Resident memory comes from the VmRSS line, not from the 2048 in the stat line.
  EXPECT_EQ(p->rss_bytes, 204800ull * 1024);
  EXPECT_TRUE(p->running());

  // A zombie has no VmRSS line and does not count as running.
  auto z = parse_process("77 (java) Z 1 77 77 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 500 0 0\n", "Name:\tjava\n");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->rss_bytes, 0u);
  EXPECT_FALSE(z->running());

  // The line ends before the tick fields, so there is no result rather than one with zeros.
  EXPECT_FALSE(parse_process("1234 (cut short) S 1 2 3\n", ""));
  EXPECT_FALSE(parse_process("no parenthesis at all", ""));
}

TEST(ProcParsers, MountsDecodeOctalEscapes) {
  auto m = parse_mounts(
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "/dev/sdb1 /mnt/my\\040disk ext4 rw 0 0\n"
      "broken-line\n");
  // The line with a single word is dropped and the two good ones stay.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (MountEntry{"/dev/sda1", "/", "ext4"}));
  // Octal 040 is 32, the space; the kernel escapes it because spaces separate the fields.
  EXPECT_EQ(m[1].mount_point, "/mnt/my disk");
}

TEST(ProcParsers, OsReleaseUnquotesValues) {
  auto r = parse_os_release(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  EXPECT_EQ(r, (OsRelease{"Debian GNU/Linux", "12"}));
  EXPECT_EQ(parse_os_release("NAME=Arch\n"), (OsRelease{"Arch", ""}));
  // Single quotes keep the double quotes inside them, and within double quotes a backslash escapes
  // a quote.
  EXPECT_EQ(parse_os_release("NAME='Some \"Linux\"'\nVERSION_ID=\"1\\\"2\"\n"), (OsRelease{"Some \"Linux\"", "1\"2"}));
}

TEST(ProcParsers, MacAddresses) {
  auto mac = parse_mac("aa:bb:cc:00:11:ff");
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, (std::array<std::uint8_t, 6>{0xaa, 0xbb, 0xcc, 0x00, 0x11, 0xff}));
  // In turn: too few groups, wrong separator, a non-hex digit, too many groups, nothing at all.
  for (const char* bad : {"aa:bb:cc:00:11", "aa-bb-cc-00-11-ff", "zz:bb:cc:00:11:ff", "aa:bb:cc:00:11:ff:00", ""})
    EXPECT_FALSE(parse_mac(bad)) << bad;
}

// The real machine: every reader finds its file.
TEST(LinuxSystemInfo, ReadsThisMachine) {
  auto sys = linux_system_info();
  auto cpu = sys->cpu_times();
  ASSERT_TRUE(cpu);
  EXPECT_GT(cpu->total, cpu->idle);
  auto mem = sys->memory();
  ASSERT_TRUE(mem);
  EXPECT_GT(mem->total_bytes, 0u);
  EXPECT_LE(mem->available_bytes, mem->total_bytes);
  EXPECT_FALSE(sys->processors().empty());

  EXPECT_EQ(sys->self_pid(), static_cast<std::uint32_t>(current_process_id()));
  auto self = sys->process(sys->self_pid());
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->running());
  EXPECT_GT(self->rss_bytes, 0u);
  // There is no /proc/0, so pid 0 has to come back empty.
  EXPECT_FALSE(sys->process(0));

  auto exe = sys->executable_path();
  ASSERT_TRUE(exe);
  // Tied to the name of the test binary; renaming it breaks this check.
  EXPECT_EQ(exe->filename(), "ozo_tests");
  bool has_root = false;
  for (const auto& m : sys->mounts()) has_root |= m.mount_point == "/";
  EXPECT_TRUE(has_root);
  auto root = sys->volume_space("/");
  ASSERT_TRUE(root);
  EXPECT_GE(root->total_bytes, root->free_bytes);
  EXPECT_FALSE(sys->kernel_release().empty());
}

}  // namespace
}  // namespace ozo
