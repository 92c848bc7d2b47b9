// The content-addressed file pool under `<data folder>/pack-pool`: one
// read-only entry per SHA-256, hard-linked into pack folders (mutable files
// get their own writable copy). Takes no lock: unique temporary names,
// rename-only entry creation and post-rename digest checks keep concurrent
// inserts safe. Diagnostics go to standard error after "[ozo-pool] ".
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/thread.h"
#include "sync/manifest.h"

namespace ozo {

// <data folder>/pack-pool
std::filesystem::path pool_root(const std::filesystem::path& data_dir);

// <pool root>/<first two of lower-cased digest, or "00">/<lower-cased digest>
std::filesystem::path pool_entry_path(const std::filesystem::path& data_dir, std::string_view sha);

struct PoolEntryCheck {
  enum class State { Matches, Differs, Unreadable };
  State state = State::Unreadable;
  std::error_code error;  // set for Unreadable
};
PoolEntryCheck verify_pool_entry(const std::filesystem::path& data_dir, std::string_view sha);

// Re-reads an entry after it was moved into place; a wrong digest removes it.
Result<void> verify_after_rename(const std::filesystem::path& entry, std::string_view sha);

// Rename replacing the target; on failure removes the target and tries again.
Result<void> rename_overwrite(const std::filesystem::path& from, const std::filesystem::path& to);

// Inserts a verified temporary file and puts the entry at `dest`.
Result<void> pool_insert_tmp(const std::filesystem::path& data_dir, std::string_view sha,
                             const std::filesystem::path& tmp, const std::filesystem::path& dest,
                             std::string_view rel_path);

// Inserts verified bytes held in memory and puts the entry at `dest`.
Result<void> pool_insert_bytes(const std::filesystem::path& data_dir, std::string_view sha, std::string_view bytes,
                               const std::filesystem::path& dest, std::string_view rel_path);

// Hard link (or writable copy for a mutable path) of the entry at `dest`.
Result<void> pool_materialize(const std::filesystem::path& data_dir, std::string_view sha,
                              const std::filesystem::path& dest, std::string_view rel_path);

// Puts a manifest file in place from the pool when the pool holds it.
bool pool_prelink(const std::filesystem::path& data_dir, const std::filesystem::path& pack_dir,
                  const ManifestFile& file);

// The writable copies of a pre-link pass, made beside the pass: each mutable
// file is copied from its entry to its copy-temporary file and flushed to
// disk by helper threads while the pass links the other files (flushes
// issued together share the file system's commits; one after another, each
// waits for its own). A copy is renamed into place only once every copy is
// flushed, so no copy is ever seen half written, even after a crash. Copies
// left unused are removed with the set.
class StagedCopies {
 public:
  StagedCopies() = default;
  StagedCopies(StagedCopies&&) = default;
  StagedCopies& operator=(StagedCopies&&) = delete;
  StagedCopies(const StagedCopies&) = delete;
  ~StagedCopies();

  // Copies staged, flushed or still being made.
  std::size_t size() const;
  // Waits until every copy is made and flushed.
  void wait();

  struct Copy {
    std::string sha256;
    std::filesystem::path entry;
    std::filesystem::path copy;
    std::filesystem::path dest;
    bool made = false;  // set by the helper that made it
  };
  struct State;

 private:
  friend StagedCopies pool_stage_copies(const std::filesystem::path&, const std::filesystem::path&,
                                        const std::vector<ManifestFile>&);
  friend bool pool_place_staged(StagedCopies&, const ManifestFile&);
  std::shared_ptr<State> state_;
  std::vector<NamedThread> helpers_;
};

// Starts staging the mutable files of `files` whose entries the pool holds
// and returns at once; a file that cannot be staged is left to
// `pool_prelink`.
StagedCopies pool_stage_copies(const std::filesystem::path& data_dir, const std::filesystem::path& pack_dir,
                               const std::vector<ManifestFile>& files);

// Moves the staged copy of `file` to its place, once the staging is done.
// False when none is staged for its path and digest, or the copy or its
// rename failed (the copy is then removed): the caller goes on with
// `pool_prelink`.
bool pool_place_staged(StagedCopies& staged, const ManifestFile& file);

// The pre-link pass over a whole manifest: what the pool holds is put in
// place, for each position of `files` true when that file was. Gives the
// same result as `pool_place_staged` or else `pool_prelink` for each file
// in order; the links of distinct paths are made by several threads at once
// (a link is a journalled metadata change, and the file system takes
// changes in different folders side by side).
std::vector<bool> pool_prelink_all(const std::filesystem::path& data_dir, const std::filesystem::path& pack_dir,
                                   const std::vector<ManifestFile>& files);

// Start-up clean-up of pool temporary files older than an hour.
void gc_orphan_tmps();
void gc_orphan_tmps(const std::filesystem::path& data_dir, std::chrono::system_clock::time_point now);

// Read-only attribute: no write bits / owner write bit back.
Result<void> set_readonly(const std::filesystem::path& path);
Result<void> clear_readonly(const std::filesystem::path& path);

// Config files, scripts and option files that the game rewrites.
bool is_mutable_path(std::string_view rel_path);

// Where a mutable copy is written before its rename: `dest` with
// ".copytmp" added to its full name, so no two destinations share one.
std::filesystem::path copy_tmp_path(const std::filesystem::path& dest);

// Name of the next in-memory insertion's temporary file in the pool root.
std::filesystem::path pool_bytes_tmp_path(const std::filesystem::path& data_dir, std::string_view sha);

}  // namespace ozo
