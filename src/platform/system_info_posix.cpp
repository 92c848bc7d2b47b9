/*
 * Reads machine and process figures from Linux's /proc, /sys and /dev/disk trees and a few system
 * calls, and turns them into the structures of SystemInfo. The class methods mostly do the
 * reading: they fetch a whole file through read_small and hand its text to a free parser, which
 * touches no file and so gives the same answer for the same text. The small text helpers at the
 * top serve those parsers. Nothing is cached, so a call sees the state of that moment and two
 * calls may differ. Failure travels as an empty optional, list or string, not as a message, so a
 * caller learns that a figure is absent but not why.
 */
#include "platform/system_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace ozo {
namespace {

namespace fs = std::filesystem;

// Kernel pseudo-files report a size of 0, so read until EOF; the cap keeps a
// surprising file from growing without bound.
std::optional<std::string> read_small(const fs::path& path, std::size_t cap = 1 << 20) {
  // The cap decides when to stop reading, not the exact length returned: it is tested after a full
  // buffer has been appended. With a cap of 64, a 300-byte file that arrives in one read comes
  // back whole. A longer text is cut without notice, possibly in the middle of a line.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read before any data came is no failure, so the read is
      // repeated. Any other error discards what was collected, so that a parser doesn't take half
      // a file for a whole one.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() >= cap) break;
  }
  ::close(fd);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  // The lines are views into `text`, which must outlive their use. A final newline adds no empty
  // line, but empty lines in between are passed on: "a\n\nb\n" gives "a", "" and "b".
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Runs of blanks and tabs count as one separator, so no field is ever empty. Line ends are not
// separators here; callers split into lines or trim first. The fields are views into `s`.
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::uint64_t> to_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12 ", "+5" and "12kB" are refused, as is a number beyond 64
  // bits. This is why callers trim the newline off sysfs values first.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "key<blanks>: value" lines of /proc/cpuinfo and /proc/<pid>/status.
bool split_key_value(std::string_view line, std::string_view& key, std::string_view& value) {
  // Only the first colon splits, so a value may contain further colons. "VmRSS:\t  1234 kB" gives
  // the key "VmRSS" and the value "1234 kB". Both are views into `line`.
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = trim(line.substr(0, colon));
  value = trim(line.substr(colon + 1));
  return true;
}

// A "<number> kB" figure in bytes.
std::optional<std::uint64_t> kib_value(std::string_view value) {
  auto parts = split_ws(value);
  if (parts.empty()) return std::nullopt;
  auto v = to_u64(parts[0]);
  if (!v) return std::nullopt;
  // A missing unit is accepted and still read as kB, while a different unit is refused rather than
  // scaled wrongly. "2048 kB" becomes 2048 * 1024 = 2097152.
  if (parts.size() > 1 && parts[1] != "kB") return std::nullopt;
  // Saturates, because the multiplication would otherwise wrap round to a small figure.
  if (*v > UINT64_MAX / 1024) return UINT64_MAX;
  return *v * 1024;
}

// /proc/self/mounts escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_field(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    // Needs a backslash and three octal digits; anything less is copied as it stands. "\040" gives
    // (0 << 6) | (4 << 3) | 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// The value of an os-release assignment: quotes removed, backslash escapes
// resolved.
std::string os_release_value(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Only double quotes give the backslash a meaning; inside single quotes it is an ordinary
      // character, as in the shell. The index moves on to the escaped character, so an escaped
      // backslash cannot start another escape.
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) {
        out.push_back(v[++i]);
      } else {
        out.push_back(v[i]);
      }
    }
    return out;
  }
  return std::string(v);
}

// Name of the udev link in `dir` that leads to `device` (compared by path) or
// to the block device numbered `rdev`.
std::optional<std::string> link_name_for(const fs::path& dir, const std::string& device, std::optional<dev_t> rdev) {
  // The first entry that matches either way wins, in directory order, which is unspecified. The
  // name is returned still escaped, as udev wrote it. A directory that cannot be opened gives the
  // same empty result as one without a match.
  std::error_code ec;
  fs::path want;
  if (!device.empty()) {
    want = fs::canonical(device, ec);
    // A device that does not resolve is compared by its given text instead of ending the search,
    // since the device number may still match.
    if (ec) want = device;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // stat follows the link, so st_rdev below is the number of the block device itself, not of the
    // link. Dangling links and other kinds of node are passed over.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (rdev && st.st_rdev == *rdev) return it->path().filename().string();
    std::error_code cec;
    auto target = fs::canonical(it->path(), cec);
    if (!cec && !want.empty() && target == want) return it->path().filename().string();
  }
  return std::nullopt;
}

// Holds no data members, so its methods share nothing but the files they read.
class LinuxSystemInfo final : public SystemInfo {
 public:
  std::optional<CpuTimes> cpu_times() override {
    auto text = read_small("/proc/stat");
    return text ? parse_proc_stat_cpu(*text) : std::nullopt;
  }

  std::optional<MemoryInfo> memory() override {
    auto text = read_small("/proc/meminfo");
    return text ? parse_meminfo(*text) : std::nullopt;
  }

  std::vector<ProcessorInfo> processors() override {
    // The text grows with the number of logical processors, hence a cap of 8 MiB instead of the
    // usual 1 MiB.
    auto text = read_small("/proc/cpuinfo", 8 << 20);
    return text ? parse_cpuinfo(*text) : std::vector<ProcessorInfo>{};
  }

  std::optional<ProcessInfo> process(std::uint32_t pid) override {
    if (pid == 0) return std::nullopt;
    fs::path dir = fs::path("/proc") / std::to_string(pid);
    auto stat = read_small(dir / "stat");
    if (!stat) return std::nullopt;
    // The process may end between the two reads. The first one alone is enough for a result;
    // without the second the resident set stays 0.
    auto status = read_small(dir / "status");
    return parse_process(*stat, status ? *status : std::string());
  }

  std::uint32_t self_pid() override { return static_cast<std::uint32_t>(::getpid()); }

  std::optional<fs::path> executable_path() override {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
  }

  std::vector<MountEntry> mounts() override {
    auto text = read_small("/proc/self/mounts", 8 << 20);
    return text ? parse_mounts(*text) : std::vector<MountEntry>{};
  }

  std::optional<VolumeSpace> volume_space(const fs::path& mount_point) override {
    struct statvfs st {};
    if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
    // f_blocks and f_bfree are counted in f_frsize units, not in f_bsize, which is the preferred
    // transfer size; that one stands in only when f_frsize is 0. With a unit of 4096, 1000 blocks
    // make 4096000 bytes. The counts are widened before the multiplication so that it is done in
    // 64 bits.
    std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return VolumeSpace{static_cast<std::uint64_t>(st.f_blocks) * unit, static_cast<std::uint64_t>(st.f_bfree) * unit};
  }

  std::string host_name() override {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return u.nodename;
  }

  std::string kernel_release() override {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return u.release;
  }

  std::optional<OsRelease> os_release() override {
    auto text = read_small("/etc/os-release");
    // The second path is tried only when the first cannot be read; an empty first file is still
    // taken as the answer.
    if (!text) text = read_small("/usr/lib/os-release");
    if (!text) return std::nullopt;
    return parse_os_release(*text);
  }

  std::optional<std::string> machine_id() override {
    for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      auto text = read_small(p, 4096);
      if (!text) continue;
      auto id = trim(*text);
      // A file that exists but holds only white space does not count, and the next path gets its
      // turn.
      if (!id.empty()) return std::string(id);
    }
    return std::nullopt;
  }

  std::vector<NetAdapter> net_adapters() override {
    std::vector<std::pair<std::uint64_t, NetAdapter>> found;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
      auto name = it->path().filename().string();
      auto addr = read_small(it->path() / "address", 256);
      if (!addr) continue;
      // parse_mac accepts six-byte addresses only, so interfaces with longer or empty ones drop
      // out here. An all-zero address, as the loopback interface has, passes.
      auto mac = parse_mac(trim(*addr));
      if (!mac) continue;
      // An interface whose index cannot be read sorts behind those with one. The name breaks ties,
      // so the result does not depend on the directory's order.
      std::uint64_t index = UINT64_MAX;
      if (auto idx = read_small(it->path() / "ifindex", 64)) {
        if (auto v = to_u64(trim(*idx))) index = *v;
      }
      found.push_back({index, NetAdapter{name, *mac}});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    std::vector<NetAdapter> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }

  std::optional<std::string> env(const char* name) override {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  }

  std::optional<std::string> volume_label(const std::string& device) override {
    // The two empty answers differ: nothing means that this is no disk volume, while "" below
    // means a disk volume for which no label link was found.
    if (!is_disk_volume_device(device)) return std::nullopt;
    if (auto name = link_name_for("/dev/disk/by-label", device, std::nullopt)) return decode_udev_escapes(*name);
    return std::string();
  }

  bool removable_device(const std::string& device) override {
    std::error_code ec;
    // Resolves links such as those under /dev/disk or /dev/mapper to the node they lead to,
    // because sysfs knows the device by its kernel name. A device that does not resolve counts as
    // not removable.
    fs::path dev = fs::canonical(device, ec);
    if (ec) return false;
    return removable_block_device(dev.filename().string(), "/sys");
  }

  std::optional<std::uint32_t> root_volume_serial() override {
    std::optional<dev_t> dev;
    struct stat root {};
    // The number of the device that holds "/" is one of two keys for the search below. Some file
    // systems, btrfs among them, report a number here that belongs to no block device; the path
    // from the mount table then has to match.
    if (::stat("/", &root) == 0) dev = root.st_dev;
    // The last "/" entry is the one that is visible.
    std::string device;
    for (const auto& m : mounts())
      if (m.mount_point == "/") device = m.device;
    auto name = link_name_for("/dev/disk/by-uuid", device, dev);
    if (!name) return std::nullopt;
    return parse_volume_serial(decode_udev_escapes(*name));
  }
};

}  // namespace

std::shared_ptr<SystemInfo> linux_system_info() { return std::make_shared<LinuxSystemInfo>(); }

std::shared_ptr<SystemInfo> current_system_info() { return linux_system_info(); }

std::optional<CpuTimes> parse_proc_stat_cpu(std::string_view text) {
  std::optional<CpuTimes> out;
  for_each_line(text, [&](std::string_view line) {
    if (out) return;
    auto f = split_ws(line);
    // The exact comparison skips the per-processor lines "cpu0", "cpu1" and so on. A malformed
    // line leaves `out` empty, so the search goes on.
    if (f.empty() || f[0] != "cpu") return;
    // user nice system idle iowait irq softirq steal; guest time is already
    // part of user and nice.
    std::uint64_t v[8] = {};
    // Later columns are ignored, and missing ones after the fourth stay 0. "cpu 100 0 50 800 50"
    // gives a total of 1000 and an idle time of 800 + 50 = 850.
    std::size_t n = std::min<std::size_t>(f.size() - 1, 8);
    if (n < 4) return;
    for (std::size_t i = 0; i < n; ++i) {
      auto x = to_u64(f[i + 1]);
      if (!x) return;
      v[i] = *x;
    }
    CpuTimes t;
    for (auto x : v) t.total += x;
    t.idle = v[3] + v[4];
    out = t;
  });
  return out;
}

std::optional<MemoryInfo> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available, free, buffers, cached;
  for_each_line(text, [&](std::string_view line) {
    std::string_view key, value;
    if (!split_key_value(line, key, value)) return;
    if (key == "MemTotal") total = kib_value(value);
    else if (key == "MemAvailable") available = kib_value(value);
    else if (key == "MemFree") free = kib_value(value);
    else if (key == "Buffers") buffers = kib_value(value);
    else if (key == "Cached") cached = kib_value(value);
  });
  if (!total) return std::nullopt;
  // Kernels before 3.14 have no MemAvailable; free plus caches is the usual
  // estimate there.
  if (!available) {
    if (!free) return std::nullopt;
    available = *free + buffers.value_or(0) + cached.value_or(0);
  }
  // The clamp keeps available memory from exceeding the total, so a caller can subtract the two
  // without wrapping.
  return MemoryInfo{*total, std::min(*available, *total)};
}

std::vector<ProcessorInfo> parse_cpuinfo(std::string_view text) {
  std::vector<ProcessorInfo> out;
  struct Pending {
    bool open = false;
    ProcessorInfo info;
    std::optional<std::string> physical_id, core_id;
  } cur;
  // A processor's block has no end mark: the next "processor" line or the end of the text closes
  // it. The core key needs both ids, so package 0 and core 3 give "0:3", and with one of them
  // missing it stays empty. Resetting `cur` keeps one block's values from leaking into the next.
  auto flush = [&] {
    if (!cur.open) return;
    if (cur.physical_id && cur.core_id) cur.info.core_key = *cur.physical_id + ":" + *cur.core_id;
    out.push_back(std::move(cur.info));
    cur = Pending{};
  };
  for_each_line(text, [&](std::string_view line) {
    std::string_view key, value;
    if (!split_key_value(line, key, value)) return;
    if (key == "processor") {
      flush();
      cur.open = true;
    } else if (!cur.open) {
      return;
    } else if (key == "model name" || (key == "Processor" && cur.info.brand.empty())) {
      cur.info.brand = std::string(value);
    } else if (key == "cpu MHz") {
      double mhz = std::strtod(std::string(value).c_str(), nullptr);
      // The range test comes before the cast because converting a double that does not fit is
      // undefined. Fractions are cut off, so "2400.9" gives 2400; text that is no number gives 0.
      cur.info.freq_mhz = mhz > 0 && mhz < 1e12 ? static_cast<std::uint64_t>(mhz) : 0;
    } else if (key == "physical id") {
      cur.physical_id = std::string(value);
    } else if (key == "core id") {
      cur.core_id = std::string(value);
    }
  });
  // The last processor has no following "processor" line to push it out.
  flush();
  return out;
}

std::optional<ProcessInfo> parse_process(std::string_view stat, std::string_view status) {
  // The command name sits in parentheses and may itself hold blanks and
  // parentheses, so the fields start after the last ')'.
  std::size_t close = stat.rfind(')');
  // Searching from the end matters for a name such as "a) b": in "42 (a) b) S 1 ..." the first ')'
  // would make "b)" the state.
  if (close == std::string_view::npos) return std::nullopt;
  auto f = split_ws(trim(stat.substr(close + 1)));
  // f[0] is field 3 (state); utime, stime and starttime are fields 14, 15, 22.
  if (f.size() < 20 || f[0].size() != 1) return std::nullopt;
  // An index here is the field number less 3: 14 - 3 = 11, 15 - 3 = 12 and 22 - 3 = 19.
  auto utime = to_u64(f[11]), stime = to_u64(f[12]), start = to_u64(f[19]);
  if (!utime || !stime || !start) return std::nullopt;
  ProcessInfo p;
  p.state = f[0][0];
  p.cpu_ticks = *utime + *stime;
  p.start_ticks = *start;
  for_each_line(status, [&](std::string_view line) {
    std::string_view key, value;
    // Kernel threads have no VmRSS line, so theirs stays 0.
    if (split_key_value(line, key, value) && key == "VmRSS") p.rss_bytes = kib_value(value).value_or(0);
  });
  return p;
}

std::vector<MountEntry> parse_mounts(std::string_view text) {
  std::vector<MountEntry> out;
  for_each_line(text, [&](std::string_view line) {
    auto f = split_ws(line);
    if (f.size() < 3) return;
    // The fields are unescaped only after the split; the other way round, a mount point with a
    // blank in it would fall into two fields. The kernel's order is kept, which root_volume_serial
    // relies on to find the topmost "/".
    out.push_back(MountEntry{unescape_mount_field(f[0]), fs::path(unescape_mount_field(f[1])), unescape_mount_field(f[2])});
  });
  return out;
}

OsRelease parse_os_release(std::string_view text) {
  OsRelease out;
  for_each_line(text, [&](std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    auto key = line.substr(0, eq);
    auto value = os_release_value(line.substr(eq + 1));
    // A repeated key overwrites the earlier value, as it would in a shell. Keys that never occur
    // leave their field empty.
    if (key == "NAME") out.name = std::move(value);
    else if (key == "VERSION_ID") out.version_id = std::move(value);
  });
  return out;
}

std::optional<std::array<std::uint8_t, 6>> parse_mac(std::string_view text) {
  // Six pairs of digits and five colons make 17 characters. This check also keeps the fixed
  // offsets below inside the text.
  if (text.size() != 17) return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data() + i * 3, text.data() + i * 3 + 2, v, 16);
    // Both characters must be consumed: for "a:" the conversion succeeds but stops after one
    // digit, and the text is refused.
    if (ec != std::errc() || p != text.data() + i * 3 + 2) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(v);
  }
  return mac;
}

std::string decode_udev_escapes(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // An incomplete or non-hexadecimal escape is copied unchanged. "\x20" gives 2 * 16 + 0 = 32, a
    // blank.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 && hex(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
      i += 3;
      continue;
    }
    out.push_back(name[i]);
  }
  return out;
}

std::optional<std::uint32_t> parse_volume_serial(std::string_view uuid) {
  std::string digits;
  for (char c : uuid) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.empty()) return std::nullopt;
  // A 32-digit UUID loses its first 24 digits. The eight that are left always fit 32 bits, so the
  // conversion cannot overflow. "1234-ABCD" keeps all its digits and gives 0x1234ABCD.
  if (digits.size() > 8) digits.erase(0, digits.size() - 8);
  std::uint32_t v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  return v;
}

bool removable_block_device(std::string_view name, const fs::path& sys_root) {
  // The name becomes a single component of the path below; these values would lead the lookup to
  // another folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
  std::error_code ec;
  // Both paths are made canonical because the comparison further down works on text alone and
  // would be misled by a link in either of them.
  const fs::path devices = fs::canonical(sys_root / "devices", ec);
  if (ec) return false;
  // class/block/<name> links into the bus tree; a partition's folder lies
  // inside its disk's.
  const fs::path node = fs::canonical(sys_root / "class" / "block" / std::string(name), ec);
  if (ec) return false;
  const fs::path below = node.lexically_relative(devices);
  if (below.empty() || *below.begin() == "..") return false;
  // Anything behind a USB bus, whatever the disk reports about itself: USB
  // hard disks often claim to be fixed.
  for (const auto& part : below) {
    const std::string c = part.string();
    // Matches a root hub's folder such as "usb1", but not "usb" alone or "usbmisc": digits must
    // follow, and nothing else.
    if (c.size() > 3 && c.starts_with("usb") && c.find_first_not_of("0123456789", 3) == std::string::npos) return true;
  }
  // The nearest "removable" attribute up the tree: the disk's for a partition.
  for (fs::path p = node; p != devices && p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
    // The first attribute that can be read decides, even when it says 0. For "sdb1" the
    // partition's folder has none, so the loop moves up to that of "sdb". It ends before the
    // devices folder itself.
    if (auto v = read_small(p / "removable", 64)) return !v->empty() && (*v)[0] == '1';
  }
  return false;
}

bool is_disk_volume_device(std::string_view device) {
  // Judges the text alone and does not ask whether the node exists. Pseudo file systems such as
  // "proc" or "tmpfs" fail on the prefix, and length 5 is a bare "/dev/".
  if (!device.starts_with("/dev/") || device.size() == 5) return false;
  std::string_view name = device.substr(5);
  for (std::string_view virt : {"loop", "ram", "zram"})
    if (name.starts_with(virt)) return false;
  return true;
}

}  // namespace ozo
