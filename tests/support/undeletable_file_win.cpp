#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "support/undeletable_file.h"

namespace ozo::test {

UndeletableFile::UndeletableFile(std::filesystem::path path) : path_(std::move(path)) {
  // Others may read and write it, but not delete or rename it.
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  made_ = true;
}

void UndeletableFile::release() {
  if (made_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  made_ = false;
}

}  // namespace ozo::test
