#include <gtest/gtest.h>

#include "platform/system_info.h"

namespace ozo {
namespace {

TEST(VolumeNames, UdevEscapesDecode) {
  EXPECT_EQ(decode_udev_escapes("My\\x20Disk"), "My Disk");
  EXPECT_EQ(decode_udev_escapes("a\\x2fb"), "a/b");
  EXPECT_EQ(decode_udev_escapes("Данные"), "Данные");
  // Broken escapes stay as they are.
  EXPECT_EQ(decode_udev_escapes("x\\x2"), "x\\x2");
  EXPECT_EQ(decode_udev_escapes("x\\xzz"), "x\\xzz");
}

TEST(VolumeNames, SerialIsTheLastEightHexDigitsOfTheUuid) {
  struct Case {
    const char* uuid;
    std::optional<std::uint32_t> serial;
  };
  const Case cases[] = {
      {"ABCD-1234", 0xABCD1234},                             // FAT: the serial itself
      {"0123456789ABCDEF", 0x89ABCDEF},                       // NTFS: its low half, as Windows shows it
      {"1b3c5d7e-0000-4a1b-9c2d-00000000beef", 0x0000BEEF},  // ext4
      {"be", 0xBE},
      {"", std::nullopt},
      {"not-a-uuid", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_volume_serial(c.uuid), c.serial) << c.uuid;
}

TEST(VolumeNames, OnlyDiskDevicesCount) {
  for (const char* yes : {"/dev/sda1", "/dev/nvme0n1p2", "/dev/mapper/root", "/dev/vda", "/dev/root"})
    EXPECT_TRUE(is_disk_volume_device(yes)) << yes;
  for (const char* no : {"proc", "tmpfs", "overlay", "/dev/", "/dev/loop0", "/dev/ram1", "/dev/zram0", "server:/export"})
    EXPECT_FALSE(is_disk_volume_device(no)) << no;
}

TEST(LinuxSystemInfo, RootVolumeHasALabelEntry) {
  auto sys = linux_system_info();
  EXPECT_FALSE(sys->volume_label("proc"));
  for (const auto& m : sys->mounts()) {
    if (m.mount_point != "/" || !is_disk_volume_device(m.device)) continue;
    EXPECT_TRUE(sys->volume_label(m.device)) << m.device;
  }
  // Present or not depending on the machine, but never a crash.
  (void)sys->root_volume_serial();
}

}  // namespace
}  // namespace ozo
