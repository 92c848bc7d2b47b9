// Machine and process figures for telemetry and the device fingerprint. The
// Linux implementation reads /proc, /sys, statvfs, uname and os-release; the
// parsers are separate functions so they can be checked on fixture text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ozo {

// Aggregate processor time of the whole machine, in clock ticks.
struct CpuTimes {
  std::uint64_t total = 0;  // every state, idle included
  std::uint64_t idle = 0;   // idle plus waiting for I/O
  bool operator==(const CpuTimes&) const = default;
};

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool operator==(const MemoryInfo&) const = default;
};

// One logical processor as the system lists it.
struct ProcessorInfo {
  std::string brand;
  std::uint64_t freq_mhz = 0;
  std::optional<std::string> core_key;  // "<package>:<core>" when the system tells
  bool operator==(const ProcessorInfo&) const = default;
};

struct ProcessInfo {
  char state = '?';               // as in /proc/<pid>/stat: R, S, D, Z, ...
  std::uint64_t cpu_ticks = 0;    // user plus kernel time
  std::uint64_t start_ticks = 0;  // start time after boot; tells a reused id apart
  std::uint64_t rss_bytes = 0;    // resident set ("working set")
  bool running() const { return state != 'Z' && state != 'X' && state != 'x'; }
};

struct MountEntry {
  std::string device;
  std::filesystem::path mount_point;
  std::string fs_type;
  bool operator==(const MountEntry&) const = default;
};

struct VolumeSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // free for the whole volume, reserved blocks included
};

struct OsRelease {
  std::string name;        // NAME
  std::string version_id;  // VERSION_ID
  bool operator==(const OsRelease&) const = default;
};

struct NetAdapter {
  std::string name;
  std::array<std::uint8_t, 6> mac{};
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  virtual std::optional<CpuTimes> cpu_times() = 0;
  virtual std::optional<MemoryInfo> memory() = 0;
  virtual std::vector<ProcessorInfo> processors() = 0;
  // Nothing when the process does not exist (or cannot be read).
  virtual std::optional<ProcessInfo> process(std::uint32_t pid) = 0;
  virtual std::uint32_t self_pid() = 0;
  virtual std::optional<std::filesystem::path> executable_path() = 0;
  virtual std::vector<MountEntry> mounts() = 0;
  virtual std::optional<VolumeSpace> volume_space(const std::filesystem::path& mount_point) = 0;
  virtual std::string host_name() = 0;
  virtual std::string kernel_release() = 0;  // uname release, "" when unknown
  virtual std::optional<OsRelease> os_release() = 0;
  virtual std::optional<std::string> machine_id() = 0;
  virtual std::vector<NetAdapter> net_adapters() = 0;  // in interface index order
  virtual std::optional<std::string> env(const char* name) = 0;

  // Label of the disk volume mounted from `device`: "" when it has none;
  // nothing when `device` is no local disk volume (a pseudo file system, a
  // loop or RAM device).
  virtual std::optional<std::string> volume_label(const std::string& device) {
    (void)device;
    return std::nullopt;
  }
  // Whether `device` lies on a removable disk (a USB stick or drive, a card
  // reader): such volumes come and go, so they are no part of the machine.
  virtual bool removable_device(const std::string& device) {
    (void)device;
    return false;
  }
  // The root file system's serial number: the last eight hexadecimal digits
  // of its UUID (for FAT and NTFS exactly the serial their own tools show).
  virtual std::optional<std::uint32_t> root_volume_serial() { return std::nullopt; }
};

// The running machine.
std::shared_ptr<SystemInfo> linux_system_info();
// The running machine on this system (linux_system_info here; registry,
// volume and adapter calls on Windows).
std::shared_ptr<SystemInfo> current_system_info();

// Parsers of the kernel's text files; nothing when the text lacks the figure.
std::optional<CpuTimes> parse_proc_stat_cpu(std::string_view proc_stat);
std::optional<MemoryInfo> parse_meminfo(std::string_view meminfo);
std::vector<ProcessorInfo> parse_cpuinfo(std::string_view cpuinfo);
// /proc/<pid>/stat plus /proc/<pid>/status (for VmRSS); the status may be
// empty, leaving rss_bytes 0.
std::optional<ProcessInfo> parse_process(std::string_view stat, std::string_view status);
std::vector<MountEntry> parse_mounts(std::string_view mounts);
OsRelease parse_os_release(std::string_view text);
std::optional<std::array<std::uint8_t, 6>> parse_mac(std::string_view text);
// udev's link names under /dev/disk escape bytes as "\xHH".
std::string decode_udev_escapes(std::string_view name);
// A file-system UUID as a 32-bit serial (see `root_volume_serial`); nothing
// for text that is not hexadecimal digits and dashes.
std::optional<std::uint32_t> parse_volume_serial(std::string_view uuid);
// Whether the block device of kernel name `name` ("sdb1", "nvme0n1p2") lies
// on a removable disk, as the sysfs tree under `sys_root` ("/sys") tells.
bool removable_block_device(std::string_view name, const std::filesystem::path& sys_root);
// True for a /dev node that can hold a disk volume.
bool is_disk_volume_device(std::string_view device);

}  // namespace ozo
