#include "core/thread.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace ozo {
namespace {

std::mutex g_hook_mu;
PanicHook g_hook;
thread_local std::string t_name;

void report_panic(const std::string& name, std::string_view what) {
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  if (hook) {
    try {
      hook(name, what);
    } catch (...) {
    }
  }
  // After the hook, so a crash record is on disk before anything else happens.
  std::fprintf(stderr, "thread '%s' panicked: %.*s\n", name.c_str(), static_cast<int>(what.size()), what.data());
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mu);
  std::swap(g_hook, hook);
  return hook;
}

std::string kernel_thread_name(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  std::size_t n = 15;
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

const std::string& current_thread_name() { return t_name; }

bool spawn_named(std::string name, std::function<void()> body, std::string* why) {
  try {
    std::thread t([name, body = std::move(body)]() mutable {
      t_name = name;
      if (!name.empty()) set_system_thread_name(name);
      try {
        body();
      } catch (const std::exception& e) {
        report_panic(name, e.what());
      } catch (...) {
        report_panic(name, "unknown exception");
      }
    });
    t.detach();
    return true;
  } catch (const std::system_error& e) {
    if (why) *why = e.code().message();
    return false;
  }
}

}  // namespace ozo
