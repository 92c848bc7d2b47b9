// The backend's custom background picture outside the screen: the disk cache
// that lets the last known picture show at once on the next start, and the
// one fetch per start that refreshes it. The window decodes what lands in
// `CustomBackground::picture` (ui/pages/backdrop.h); nothing draws it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_records.h"
#include "core/repaint.h"

namespace ozo {

// Sets the record's cache path and loads <data>/custom-bg-cache.bin (an
// empty or unreadable file: no cache) with its key file; a missing or blank
// key file gives no key. Never fails.
void load_custom_bg_cache(const std::filesystem::path& data_dir, CustomBackground& record);

// <cache>.sha256 beside the cache file.
std::filesystem::path custom_bg_key_path(const std::filesystem::path& cache_path);

// A cache key as it is stored and as it is read back: without leading and
// trailing white space. Both sides go through it, so a key read from the key
// file equals the one the same answer gives again.
std::string custom_bg_key_text(std::string_view text);

// The cache key an ETag header gives: its value with every leading and
// trailing '"' removed, then as custom_bg_key_text, when it holds only
// visible ASCII and tabs; nothing for an absent or unusable header (the
// body's SHA-256 is used then).
std::optional<std::string> etag_cache_key(const std::optional<std::string>& etag);

// Moves the pending picture bytes out of the record (at most once each).
std::optional<std::string> take_custom_bg_pending(CustomBackground& record);

// Body of "ozo-custom-bg-fetch": one GET of {base}/api/launcher/background
// (own client: 30 s, no user agent, no token), then the cache and the
// record are updated as the answer says. Ends quietly on every failure,
// with one line on standard error.
void custom_bg_fetch_thread(std::string base_url, std::shared_ptr<CustomBackground> record, RepaintHandle repaint);

// Starts custom_bg_fetch_thread; false when the thread could not start.
bool spawn_custom_bg_fetch(std::string base_url, std::shared_ptr<CustomBackground> record, RepaintHandle repaint);

// Largest picture body accepted from the backend.
inline constexpr std::size_t kCustomBgMaxBytes = 32u * 1024 * 1024;
inline constexpr std::string_view kCustomBgCacheName = "custom-bg-cache.bin";
inline constexpr std::string_view kCustomBgPath = "/api/launcher/background";

}  // namespace ozo
