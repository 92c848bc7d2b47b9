// A file that no removal can take away while the object lives, as a file
// the launcher cannot delete meets it: held open without shared deletion on
// Windows (a running program, a virus scanner), immutable on Linux (where
// the owner may otherwise remove any of its files, read-only ones too).
#pragma once

#include <cstdint>
#include <filesystem>

namespace ozo::test {

class UndeletableFile {
 public:
  // `path` names an existing file.
  explicit UndeletableFile(std::filesystem::path path);
  ~UndeletableFile() { release(); }
  UndeletableFile(const UndeletableFile&) = delete;
  UndeletableFile& operator=(const UndeletableFile&) = delete;

  // False where the system does not let this process do it (no privilege
  // for the immutable attribute).
  bool made() const { return made_; }
  // Removable again.
  void release();

 private:
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;
  bool made_ = false;
};

}  // namespace ozo::test
