#include "launch/game_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/utf8_text.h"
#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

Error os_error(int err) { return Error(errno_text(err)); }

bool is_link(const fs::path& p) {
  auto st = file_status(p, false);
  return st && st->symlink();
}

// Relative paths of every non-folder entry below `root`, depth first with an
// explicit stack. Unreadable folders and entries are skipped. With
// `follow_links`, links to folders are walked like folders; without, they
// count as entries themselves, so nothing below them is ever touched.
std::vector<fs::path> collect_files(const fs::path& root, bool follow_links) {
  std::vector<fs::path> out;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    auto names = list_directory(dir);
    if (!names) continue;
    for (const DirEntry& entry : *names) {
      const fs::path& p = entry.path;
      bool is_dir = entry.kind == FileKind::Directory;
      if (follow_links && entry.kind == FileKind::Symlink) {
        auto st = file_status(p);
        if (!st) continue;
        is_dir = st->directory();
      }
      if (is_dir)
        stack.push_back(p);
      else
        out.push_back(p.lexically_relative(root));
    }
  }
  return out;
}

// Makes every folder from `dst` down to `dir` a real folder: a link on the way
// is removed (the link, not its target) and replaced, so later deletions
// cannot reach outside the game folder.
Result<void> ensure_real_dirs(const fs::path& dst, const fs::path& rel_dir) {
  fs::path cur = dst;
  for (const auto& part : rel_dir) {
    cur /= part;
    if (auto st = file_status(cur, false)) {
      if (st->directory()) continue;
      if (st->symlink()) {
        if (int e = remove_file(cur); e != 0) return fail(os_error(e).context("create " + path_utf8(cur)));
      } else {
        return fail(os_error(ENOTDIR).context("create " + path_utf8(cur)));
      }
    } else if (st.error() != ENOENT) {
      return fail(os_error(st.error()).context("create " + path_utf8(cur)));
    }
    if (int e = make_directory(cur); e != 0 && e != EEXIST) return fail(os_error(e).context("create " + path_utf8(cur)));
  }
  return {};
}

// Byte copy that keeps the mode and last-write time of `from`.
Result<void> copy_with_time(const fs::path& from, const fs::path& to) {
  if (int e = copy_file_new(from, to); e != 0) return fail(os_error(e));
  return {};
}

}  // namespace

Result<void> sync_pack_folder(const fs::path& pack_dir, const fs::path& game_dir, std::string_view folder,
                              bool mirror) {
  const fs::path src = pack_dir / std::string(folder);
  const fs::path dst = game_dir / std::string(folder);
  if (auto st = file_status(src); !st || !st->directory()) return {};

  if (int e = is_link(dst) ? remove_file(dst) : 0; e != 0) {
    // Working through the link would write and delete in its target.
    return fail(os_error(e).context("create " + path_utf8(dst)));
  }
  if (int e = make_directories(dst)) return fail(os_error(e == EEXIST ? ENOTDIR : e).context("create " + path_utf8(dst)));

  const std::vector<fs::path> files = collect_files(src, true);
  const std::set<fs::path> pack_files(files.begin(), files.end());

  if (mirror) {
    for (const auto& rel : collect_files(dst, false)) {
      if (pack_files.count(rel)) continue;
      (void)remove_file(dst / rel);  // removes a link itself, never its target
    }
  }

  for (const auto& rel : files) {
    const fs::path from = src / rel;
    const fs::path to = dst / rel;
    if (auto r = ensure_real_dirs(dst, rel.parent_path()); !r) return r;

    auto fst = file_status(from);
    auto tst = file_status(to);
    if (fst && tst && fst->size == tst->size && (fst->id == tst->id || fst->mtime_ns == tst->mtime_ns)) continue;

    (void)remove_file(to);
    if (hard_link(from, to) == 0) continue;
    if (auto r = copy_with_time(from, to); !r)
      return fail(std::move(r.error()).context("copy " + path_utf8(from) + " -> " + path_utf8(to)));
  }
  return {};
}

std::string modified_utf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  auto put3 = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char c = decode_utf8_char(utf8, i);
    std::uint32_t cp = c.code_point;
    i += c.length;
    if (cp >= 1 && cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {  // also U+0000, as C0 80
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      put3(cp);
    } else {
      cp -= 0x10000;
      put3(0xD800 | (cp >> 10));
      put3(0xDC00 | (cp & 0x3FF));
    }
  }
  return out;
}

void write_nbt_string(std::string& buffer, std::string_view name, std::string_view value) {
  auto put = [&](std::string_view utf8) {
    std::string m = modified_utf8(utf8);
    buffer.push_back(static_cast<char>((m.size() >> 8) & 0xFF));
    buffer.push_back(static_cast<char>(m.size() & 0xFF));
    buffer.append(m);
  };
  buffer.push_back('\x08');
  put(name);
  put(value);
}

Result<void> write_servers_dat(const fs::path& path, std::string_view name, std::string_view address) {
  if (modified_utf8(name).size() > 0xFFFF || modified_utf8(address).size() > 0xFFFF)
    return fail("server name or address longer than 65535 bytes");
  std::string buf("\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01", 18);
  write_nbt_string(buf, "name", name);
  write_nbt_string(buf, "ip", address);
  buf.push_back('\0');
  buf.push_back('\0');

  auto file = File::open(path, FileOptions::replace());
  if (!file) return fail(os_error(file.error()));
  int err = file->write_all(buf);
  if (int e = file->close(); e != 0 && !err) err = e;
  if (err) return fail(os_error(err));
  return {};
}

}  // namespace ozo
