// The per-project caches of catalog content (media, reviews, news, preview):
// one map from instance id to the last good result, behind one mutex, shared
// by the App and the fetch threads of one kind. Screens ask on every frame;
// the cache says when a fetch is due and marks the entry loading before the
// lock is released, so a second frame never starts a second fetch.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"

namespace ozo {

// What a store does with a result for a project that has no entry.
enum class MissingEntry {
  Drop,    // the result is dropped (media, reviews)
  Insert,  // the entry is created (news, preview)
};

struct CacheRule {
  // A settled entry older than this (strictly) is fetched again.
  std::chrono::milliseconds interval;
  MissingEntry missing = MissingEntry::Drop;
  // False: a failure leaves no text anywhere (preview).
  bool keeps_error = true;
};

template <class Items>
struct CacheEntry {
  Items items{};
  std::optional<std::string> error;
  // The last fetch start or the last stored result.
  MonoTime fetched_at{};
  bool loading = false;
};

// One frame's look at a project: copies for drawing, and whether the caller
// must start the fetch now.
template <class Items>
struct CacheRead {
  Items items{};
  std::optional<std::string> error;
  bool loading = true;  // no entry counts as loading
  bool start_fetch = false;
};

template <class Items>
class ProjectCache {
 public:
  explicit ProjectCache(CacheRule rule, std::shared_ptr<Clock> clock = system_clock())
      : rule_(rule), clock_(std::move(clock)) {}

  const CacheRule& rule() const { return rule_; }

  // The refresh check of one frame. When a fetch is due the entry is (re)put
  // as loading with its items and error kept and fetched_at = now; the
  // caller then starts exactly one fetch thread (a failure to start it
  // leaves the entry loading for good, so no storm of retries follows).
  CacheRead<Items> check(std::string_view id) {
    const MonoTime now = clock_->now();
    std::lock_guard lock(mu_);
    CacheRead<Items> read;
    auto it = entries_.find(id);
    if (it == entries_.end()) {
      read.start_fetch = true;
      it = entries_.emplace(std::string(id), CacheEntry<Items>{}).first;
    } else {
      read.start_fetch = !it->second.loading && is_due(it->second.fetched_at, now);
      read.items = it->second.items;
      read.error = it->second.error;
    }
    if (read.start_fetch) {
      it->second.fetched_at = now;
      it->second.loading = true;
    }
    read.loading = it->second.loading;
    return read;
  }

  // loading (true without an entry) and the error, read after a fetch start.
  std::pair<bool, std::optional<std::string>> status(std::string_view id) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return {true, std::nullopt};
    return {it->second.loading, it->second.error};
  }

  void store(std::string_view id, Items items) { put(id, std::move(items), std::nullopt); }
  void store_error(std::string_view id, std::string error) { put(id, std::nullopt, std::move(error)); }

  // A snapshot of the entry, for tests and diagnostics.
  std::optional<CacheEntry<Items>> entry(std::string_view id) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  bool is_due(MonoTime fetched_at, MonoTime now) const {
    // A fetched_at later than now counts as no time passed.
    if (fetched_at >= now) return false;
    return now - fetched_at > rule_.interval;
  }

  void put(std::string_view id, std::optional<Items> items, std::optional<std::string> error) {
    const MonoTime now = clock_->now();
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) {
      if (rule_.missing == MissingEntry::Drop) return;
      it = entries_.emplace(std::string(id), CacheEntry<Items>{}).first;
    }
    CacheEntry<Items>& e = it->second;
    e.loading = false;
    e.fetched_at = now;
    if (items) {
      e.items = std::move(*items);
      e.error.reset();
    } else if (rule_.keeps_error) {
      e.error = std::move(error);
    }
  }

  CacheRule rule_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::map<std::string, CacheEntry<Items>, std::less<>> entries_;
};

template <class Items>
using ProjectCacheHandle = std::shared_ptr<ProjectCache<Items>>;

}  // namespace ozo
