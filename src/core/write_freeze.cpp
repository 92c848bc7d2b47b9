#include "core/write_freeze.h"

#include <mutex>
#include <system_error>
#include <vector>

namespace ozo {

namespace fs = std::filesystem;

namespace {

struct Freeze {
  std::shared_mutex mu;
  std::vector<fs::path> folders;  // lexical and resolved forms
};

Freeze& state() {
  static Freeze f;
  return f;
}

bool below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool frozen_locked(const Freeze& f, const fs::path& path) {
  if (f.folders.empty()) return false;
  const fs::path absolute = path.is_absolute() ? path.lexically_normal() : fs::absolute(path).lexically_normal();
  for (const auto& folder : f.folders)
    if (below(absolute, folder)) return true;
  return false;
}

}  // namespace

std::optional<WritePermit> permit_write(const fs::path& path) {
  Freeze& f = state();
  std::shared_lock lock(f.mu);
  if (frozen_locked(f, path)) return std::nullopt;
  return WritePermit(std::move(lock));
}

bool writes_frozen_for(const fs::path& path) {
  Freeze& f = state();
  std::shared_lock lock(f.mu);
  return frozen_locked(f, path);
}

void freeze_writes_below(const fs::path& folder) {
  std::vector<fs::path> forms{fs::absolute(folder).lexically_normal()};
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (!ec && resolved != forms.front()) forms.push_back(resolved);
  Freeze& f = state();
  std::unique_lock lock(f.mu);
  f.folders = std::move(forms);
}

void thaw_writes() {
  Freeze& f = state();
  std::unique_lock lock(f.mu);
  f.folders.clear();
}

}  // namespace ozo
