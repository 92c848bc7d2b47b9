/*
 * Answers the SystemInfo queries on Windows from Win32 calls and the registry. The class keeps no
 * fields, so each query asks the system afresh and calls need no order. Registry values pass
 * through two small readers, and the wide text handed out as strings goes through win::narrow. A
 * query that fails gives nullopt, an empty string or an empty list rather than an error text. The
 * class sits in an unnamed namespace, so callers get it through current_system_info.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <psapi.h>

#include <cstring>

#include "platform/system_info.h"
#include "platform/win_text.h"

namespace ozo {

namespace {

constexpr const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
std::uint64_t ticks(const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// A REG_SZ value of HKEY_LOCAL_MACHINE read into at most `units` UTF-16 units,
// decoded strictly: nothing when missing, of another type or not valid text.
std::optional<std::string> machine_string(const wchar_t* key, const wchar_t* value, std::size_t units = 256) {
  std::wstring text(units, L'\0');
  // In: the room in bytes, 512 for 256 units. Out: the bytes stored. A value that does not fit
  // makes the call fail, so it too comes back as nullopt.
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // The stored size counts the terminator: "ABC" reports 8 bytes, so 4 units, and the loop below
  // trims them to 3.
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // A high surrogate must be followed at once by a low one. The pair D83D DE00 passes and the
  // extra step skips its second half, which would otherwise be refused as a lone low surrogate.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return win::narrow(text);
}

// nullopt means missing or of another type; a stored 0 comes back as 0, so callers can tell the
// two apart.
std::optional<std::uint32_t> machine_dword(const wchar_t* key, const wchar_t* value) {
  DWORD v = 0;
  DWORD bytes = sizeof v;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_DWORD, nullptr, &v, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return v;
}

class WindowsSystemInfo final : public SystemInfo {
 public:
  // With kernel 80 (60 of it idle) and user 20 the result is a total of 100 and 60 idle; adding
  // idle to the sum would count it twice.
  std::optional<CpuTimes> cpu_times() override {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    // Kernel time includes the idle time; the units are 100 ns, as for processes.
    return CpuTimes{ticks(kernel) + ticks(user), ticks(idle)};
  }

  std::optional<MemoryInfo> memory() override {
    MEMORYSTATUSEX m{};
    // The call checks this size and fails if it is not set first.
    m.dwLength = sizeof m;
    if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
    return MemoryInfo{m.ullTotalPhys, m.ullAvailPhys};
  }

  std::vector<ProcessorInfo> processors() override {
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    // Just processor 0 is read; its name and speed are copied to each entry of the result.
    constexpr const wchar_t* kCpu = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    ProcessorInfo p;
    p.brand = machine_string(kCpu, L"ProcessorNameString").value_or("");
    while (!p.brand.empty() && p.brand.back() == ' ') p.brand.pop_back();
    p.freq_mhz = machine_dword(kCpu, L"~MHz").value_or(0);
    // The floor of 1 keeps the list from being empty, even if the system reports no processors.
    return std::vector<ProcessorInfo>(std::max<DWORD>(1, si.dwNumberOfProcessors), p);
  }

  // nullopt means the process could not be opened, which covers a refused access as well as an
  // unknown pid. Once it is open, a failing query merely leaves its fields as ProcessInfo starts
  // them.
  std::optional<ProcessInfo> process(std::uint32_t pid) override {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    ProcessInfo info;
    DWORD code = 0;
    // An ended process can still be opened while another handle keeps its object alive; that gives
    // 'Z', as does a failed query.
    info.state = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE ? 'R' : 'Z';
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(h, &created, &exited, &kernel, &user)) {
      info.cpu_ticks = ticks(kernel) + ticks(user);
      // Creation time in 100 ns units. Windows reuses pids, so pid and start time together tell
      // two processes apart.
      info.start_ticks = ticks(created);
    }
    PROCESS_MEMORY_COUNTERS counters{};
    if (K32GetProcessMemoryInfo(h, &counters, sizeof counters)) info.rss_bytes = counters.WorkingSetSize;
    CloseHandle(h);
    return info;
  }

  std::uint32_t self_pid() override { return GetCurrentProcessId(); }

  std::optional<std::filesystem::path> executable_path() override {
    // 32768 units hold the longest extended path. A cut-off path returns the full buffer size,
    // hence the n >= size test; on success n leaves out the terminator.
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    return std::filesystem::path(buf);
  }

  // Every volume once per path it is mounted under (drive letter or folder);
  // the device is the volume's own name.
  std::vector<MountEntry> mounts() override {
    std::vector<MountEntry> out;
    wchar_t volume[MAX_PATH] = {};
    HANDLE find = FindFirstVolumeW(volume, MAX_PATH);
    if (find == INVALID_HANDLE_VALUE) return out;
    // `continue` in a do-while jumps to the condition, so a skipped volume still moves the search
    // on to the next one.
    do {
      DWORD needed = 0;
      // Called without a buffer just to learn the length in characters, closing nulls included.
      GetVolumePathNamesForVolumeNameW(volume, nullptr, 0, &needed);
      if (needed == 0) continue;
      std::wstring names(needed, L'\0');
      if (!GetVolumePathNamesForVolumeNameW(volume, names.data(), needed, &needed)) continue;
      wchar_t fs_name[MAX_PATH + 1] = {};
      // The result is not checked: a drive without a medium keeps an empty file system name and is
      // still listed.
      GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, fs_name, MAX_PATH + 1);
      // The names lie end to end, each with its null, and an empty one ends the list. For "C:\"
      // the step is 3 + 1 units.
      for (const wchar_t* p = names.c_str(); *p; p += std::wcslen(p) + 1)
        out.push_back({win::narrow(volume), std::filesystem::path(p), win::narrow(fs_name)});
    } while (FindNextVolumeW(find, volume, MAX_PATH));
    FindVolumeClose(find);
    return out;
  }

  std::optional<VolumeSpace> volume_space(const std::filesystem::path& mount_point) override {
    // The space free to the caller can be lower than the volume's under a quota; the volume's own
    // figure is the one returned.
    ULARGE_INTEGER free_to_caller{}, total{}, free_total{};
    if (!GetDiskFreeSpaceExW(mount_point.c_str(), &free_to_caller, &total, &free_total)) return std::nullopt;
    return VolumeSpace{total.QuadPart, free_total.QuadPart};
  }

  std::string host_name() override {
    DWORD n = 0;
    // The first call sets n with the terminator, the second without it: "pc" gives 3, then 2, and
    // the resize drops the spare unit.
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return {};
    std::wstring name(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &n)) return {};
    name.resize(n);
    return win::narrow(name);
  }

  std::string kernel_release() override { return machine_string(kCurrentVersion, L"CurrentBuildNumber").value_or(""); }

  // "Windows" and its major version: 11 for builds past 21999, which still
  // call themselves 10.
  std::optional<OsRelease> os_release() override {
    // "22631" is above 21999 and gives 11; "19045" falls through to the registry's major version.
    // Fewer than 19 digits cannot overflow the number; longer text may wrap it, but `whole` is
    // then false and the number goes unused.
    const std::string build = kernel_release();
    unsigned long long number = 0;
    bool whole = !build.empty() && build.size() < 19;
    for (char c : build) {
      if (c < '0' || c > '9') whole = false;
      else number = number * 10 + static_cast<unsigned>(c - '0');
    }
    // With no usable build and no major version in the registry the version reads "0".
    const std::uint32_t major =
        whole && number > 21999 ? 11 : machine_dword(kCurrentVersion, L"CurrentMajorVersionNumber").value_or(0);
    return OsRelease{"Windows", std::to_string(major)};
  }

  std::optional<std::string> machine_id() override {
    // A GUID in text form has 36 characters, or 38 with braces, so 128 units leave ample room.
    return machine_string(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", 128);
  }

  std::vector<NetAdapter> net_adapters() override {
    std::vector<NetAdapter> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    // Starts as an overflow so that the loop runs at least once. Each overflow writes the needed
    // size to `size` for the next resize; the adapter list can grow between calls, hence more than
    // one retry.
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buf.resize(size);
      rc = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    // The entries and the strings they point to live inside buf, so it must stay unchanged during
    // the walk.
    for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()); a; a = a->Next) {
      // Keeps adapters with a 6-byte hardware address, the size copied below; loopback, which has
      // none, drops out.
      if (a->PhysicalAddressLength != 6) continue;
      NetAdapter n;
      n.name = a->AdapterName ? a->AdapterName : "";
      std::memcpy(n.mac.data(), a->PhysicalAddress, 6);
      out.push_back(std::move(n));
    }
    return out;
  }

  std::optional<std::string> env(const char* name) override {
    const std::wstring wname = win::wide(name);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    // The size counts the terminator, so a variable set to empty text gives 1 and comes back as an
    // empty string, not as nullopt.
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), n));
    return win::narrow(value);
  }

  // Fixed and removable volumes (drive types 3 and 2) whose information reads.
  std::optional<std::string> volume_label(const std::string& device) override {
    // Both calls below want a root path ending in a backslash, as the volume names from mounts()
    // do.
    const std::wstring volume = win::wide(device);
    const UINT type = GetDriveTypeW(volume.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) return std::nullopt;
    // A volume without a label succeeds with this buffer empty, so the result is an empty string
    // rather than nullopt.
    wchar_t label[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(volume.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
      return std::nullopt;
    return win::narrow(label);
  }

  std::optional<std::uint32_t> root_volume_serial() override {
    // This number is written when the volume is formatted; it is not the disk's hardware serial,
    // and formatting again changes it.
    DWORD serial = 0;
    if (!GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return std::nullopt;
    return serial;
  }
};

}  // namespace

std::shared_ptr<SystemInfo> current_system_info() { return std::make_shared<WindowsSystemInfo>(); }

}  // namespace ozo
