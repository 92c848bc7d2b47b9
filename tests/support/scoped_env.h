#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ozo::test {

// The process environment, the same way on every system, values in UTF-8
// (on Windows the C runtime's wide copy, which the program reads, so that
// names with Cyrillic or emoji arrive as they were written).
#ifdef _WIN32
inline std::wstring env_wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}
#endif

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_wputenv_s(env_wide(name).c_str(), env_wide(value).c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  ::_wputenv_s(env_wide(name).c_str(), L"");
#else
  ::unsetenv(name);
#endif
}

inline std::optional<std::string> get_env(const char* name) {
#ifdef _WIN32
  const wchar_t* value = ::_wgetenv(env_wide(name).c_str());
  if (!value) return std::nullopt;
  const std::u8string text = std::filesystem::path(value).u8string();
  return std::string(text.begin(), text.end());
#else
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

// Sets or unsets one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(get_env(name)) {
    if (value) set_env(name, *value);
    else unset_env(name);
  }
  ~ScopedEnv() {
    if (old_) set_env(name_.c_str(), *old_);
    else unset_env(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ozo::test
