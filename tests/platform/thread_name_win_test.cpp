#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/channel.h"
#include "core/thread.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;

// The system's thread description (what a debugger and a crash dump show)
// is the whole name, Cyrillic included.
TEST(Thread, WorkerSeesItsName) {
  auto [tx, rx] = channel<std::string>();
  ASSERT_TRUE(spawn_named("ozo-social-refresh-поток", [tx = tx] {
    // Windows 10 1607 and later, looked up as the program looks up its setter.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    wchar_t* description = nullptr;
    std::string system;
    if (get && SUCCEEDED(get(GetCurrentThread(), &description)) && description) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, description, -1, nullptr, 0, nullptr, nullptr);
      system.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      WideCharToMultiByte(CP_UTF8, 0, description, -1, system.data(), n, nullptr, nullptr);
      if (!system.empty()) system.pop_back();  // the terminating zero
      LocalFree(description);
    }
    tx.send(current_thread_name() + "|" + system);
  }));
  auto r = rx.recv_until(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r.value, "ozo-social-refresh-поток|ozo-social-refresh-поток");
}

}  // namespace
}  // namespace ozo
