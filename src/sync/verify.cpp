#include "sync/verify.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include "core/thread.h"
#include "platform/file.h"
#include "sync/digest.h"
#include "sync/pool.h"

namespace ozo {

namespace fs = std::filesystem;

std::optional<BadFile> verify_pack_file(const fs::path& pack_dir, const ManifestFile& file) {
  auto bad = [&](std::string expected, std::string actual) {
    return BadFile{file.path, std::move(expected), std::move(actual)};
  };
  auto joined = safe_manifest_join(pack_dir, file.path);
  if (!joined) return bad(file.sha256, "<invalid-path:" + joined.error().chain().front() + ">");
  const auto st = file_status(*joined);
  if (!st) return bad(file.sha256, "<missing>");
  // Streamed: a pack may hold files far larger than we want in memory.
  auto digest = hash_file(*joined);
  if (!digest) return bad(file.sha256, "<read-error>");
  if (digest->size != file.size)
    return bad(file.sha256 + " (" + std::to_string(file.size) + "B)",
               "<size-mismatch:" + std::to_string(digest->size) + "B>");
  if (sha256_equal(digest->sha256, file.sha256)) {
    // A pooled file shares its mode with the pool entry and every other
    // instance's link: one left writable is made read-only again.
    if (st->owner_writable() && st->links > 1 && !is_mutable_path(file.path))
      if (auto own = file_status(*joined, false); own && own->regular()) (void)set_file_mode(*joined, st->mode & 07555);
    return std::nullopt;
  }
  return bad(file.sha256, std::move(digest->sha256));
}

std::vector<BadFile> verify_pack_worker(const std::vector<ManifestFile>& files, const fs::path& pack_dir,
                                        std::size_t start, std::size_t stride) {
  std::vector<BadFile> out;
  if (stride == 0) stride = 1;
  for (std::size_t i = start; i < files.size(); i += stride)
    if (auto b = verify_pack_file(pack_dir, files[i])) out.push_back(std::move(*b));
  return out;
}

unsigned verify_worker_count(unsigned processors) {
  if (processors == 0) return 4;
  return std::min(processors, 8u);
}

VerifyReport verify_pack(const fs::path& pack_dir, const std::vector<ManifestFile>& files, unsigned processors) {
  VerifyReport report;
  if (files.empty()) return report;
  const unsigned w = verify_worker_count(processors);
  if (files.size() < 64 || w == 1) {
    report.bad_files = verify_pack_worker(files, pack_dir, 0, 1);
    return report;
  }

  // Scoped workers: each borrows `files` and `pack_dir` and hands its list
  // back through its promise; all are waited for before anything is read.
  std::vector<std::future<std::vector<BadFile>>> results;
  results.reserve(w);
  for (unsigned k = 0; k < w; ++k) {
    auto promise = std::make_shared<std::promise<std::vector<BadFile>>>();
    results.push_back(promise->get_future());
    bool started = spawn_named("ozo-pack-verify", [promise, &files, &pack_dir, k, w] {
      promise->set_value(verify_pack_worker(files, pack_dir, k, w));
    });
    if (!started) promise->set_value(verify_pack_worker(files, pack_dir, k, w));
  }
  for (auto& r : results) r.wait();
  for (auto& r : results) {
    auto part = r.get();  // a worker that died throws here and ends this thread without a report
    std::move(part.begin(), part.end(), std::back_inserter(report.bad_files));
  }
  return report;
}

void verify_pack_parallel(Sender<VerifyReport> tx, fs::path pack_dir, Manifest manifest, RepaintHandle repaint) {
  VerifyReport report = verify_pack(pack_dir, manifest.files, std::thread::hardware_concurrency());
  tx.send(std::move(report));
  if (repaint) repaint->request();
}

bool start_pack_verify(Sender<VerifyReport> tx, fs::path pack_dir, Manifest manifest, RepaintHandle repaint) {
  return spawn_named("ozo-pack-verify", [tx = std::move(tx), pack_dir = std::move(pack_dir),
                                         manifest = std::move(manifest), repaint = std::move(repaint)]() mutable {
    verify_pack_parallel(std::move(tx), std::move(pack_dir), std::move(manifest), std::move(repaint));
  });
}

}  // namespace ozo
