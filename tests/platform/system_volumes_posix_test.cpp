/*
 * Checks how volumes get their names, serials and removable flag. The first tests pass plain
 * strings to the decoders and to the device filter. The removable test builds a small sysfs tree
 * in a temporary folder and passes its root along, so the answer does not depend on the disks of
 * the host. The last test reads the real mounts and has to accept whatever it finds there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/system_info.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

TEST(VolumeNames, UdevEscapesDecode) {
  EXPECT_EQ(decode_udev_escapes("My\\x20Disk"), "My Disk");
  EXPECT_EQ(decode_udev_escapes("a\\x2fb"), "a/b");
  EXPECT_EQ(decode_udev_escapes("Данные"), "Данные");
  // Broken escapes stay as they are.
  EXPECT_EQ(decode_udev_escapes("x\\x2"), "x\\x2");
  // The digits after the x are not hex, so the backslash and the rest stay in the text.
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
  // Hyphens do not count as digits, so ABCD-1234 gives 0xABCD1234. A UUID with fewer than eight
  // digits is read whole, and one with other letters gives nothing.
  for (const auto& c : cases) EXPECT_EQ(parse_volume_serial(c.uuid), c.serial) << c.uuid;
}

TEST(VolumeNames, OnlyDiskDevicesCount) {
  for (const char* yes : {"/dev/sda1", "/dev/nvme0n1p2", "/dev/mapper/root", "/dev/vda", "/dev/root"})
    EXPECT_TRUE(is_disk_volume_device(yes)) << yes;
  // Loop, ram and zram devices live under /dev too, yet are refused; so is /dev/ with no name
  // after it.
  for (const char* no : {"proc", "tmpfs", "overlay", "/dev/", "/dev/loop0", "/dev/ram1", "/dev/zram0", "server:/export"})
    EXPECT_FALSE(is_disk_volume_device(no)) << no;
}

// A sysfs tree as the kernel lays it out: the disks in the bus tree under
// devices/, class/block/<name> linking to each disk and partition.
TEST(VolumeNames, RemovableDisksAsSysfsTellsThem) {
  namespace fs = std::filesystem;
  test::TempDir tmp;
  const fs::path sys = tmp.path() / "sys";
  // Makes the device folder, writes its removable file if a value is given, and links
  // class/block/<name> to the folder by a relative path. The partitions pass nullopt, so their
  // answer has to come from the disk folder above them.
  auto block = [&](const std::string& name, const std::string& folder, std::optional<std::string> removable) {
    const fs::path dir = sys / "devices" / folder;
    fs::create_directories(dir);
    if (removable) std::ofstream(dir / "removable") << *removable << "\n";
    fs::create_directories(sys / "class" / "block");
    fs::create_directory_symlink(fs::relative(dir, sys / "class" / "block"), sys / "class" / "block" / name);
  };
  const std::string sata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
  const std::string stick = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  const std::string usb_disk = "pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc";
  const std::string nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
  const std::string card = "platform/sdhci/mmc_host/mmc0/mmc0:0001/block/mmcblk0";
  block("sda", sata, "0");
  block("sda1", sata + "/sda1", std::nullopt);
  block("sdb", stick, "1");
  block("sdb1", stick + "/sdb1", std::nullopt);
  // The disk's own file, written below, says 0, just as for sda. What sets this one apart is the
  // usb3 folder on its path, and that has to be enough for true.
  block("sdc1", usb_disk + "/sdc1", std::nullopt);
  fs::create_directories(sys / "devices" / usb_disk);
  std::ofstream(sys / "devices" / usb_disk / "removable") << "0\n";  // a USB disk that calls itself fixed
  block("nvme0n1p2", nvme + "/nvme0n1p2", std::nullopt);
  std::ofstream(sys / "devices" / nvme / "removable") << "0\n";
  block("mmcblk0p1", card + "/mmcblk0p1", std::nullopt);
  std::ofstream(sys / "devices" / card / "removable") << "1\n";
  block("dm-0", "virtual/block/dm-0", "0");
  block("sr0", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr0", "1");
  // No removable file here or in any folder above, and no USB on the path: the answer falls back
  // to false.
  block("loose", "pci0000:00/nothing-says", std::nullopt);

  const struct {
    const char* name;
    bool removable;
  } cases[] = {
      {"sda", false},       {"sda1", false},     {"sdb", true},        {"sdb1", true},  {"sdc1", true},
      {"nvme0n1p2", false}, {"mmcblk0p1", true}, {"dm-0", false},      {"sr0", true},   {"loose", false},
      {"missing", false},   {"", false},         {"../devices", false},
  };
  // An unknown name, an empty one and one that contains a path give false rather than an error.
  for (const auto& c : cases) EXPECT_EQ(removable_block_device(c.name, sys), c.removable) << c.name;
}

TEST(LinuxSystemInfo, RootVolumeHasALabelEntry) {
  auto sys = linux_system_info();
  EXPECT_FALSE(sys->volume_label("proc"));
  for (const auto& m : sys->mounts()) {
    // In a container the root may be an overlay, not a disk. It is passed over then, and the loop
    // checks nothing.
    if (m.mount_point != "/" || !is_disk_volume_device(m.device)) continue;
    EXPECT_TRUE(sys->volume_label(m.device)) << m.device;
  }
  // Present or not depending on the machine, but never a crash.
  (void)sys->root_volume_serial();
}

}  // namespace
}  // namespace ozo
