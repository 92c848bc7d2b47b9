// The short preview the backend keeps of every server project (banner
// picture, accent colour, change stamp), cached per project and refreshed
// every 30 s by one short-lived thread per project. The Play banner reads it
// every frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/project_cache.h"
#include "core/http.h"
#include "core/json.h"
#include "core/repaint.h"

namespace ozo {

// Every field may be missing; null or another type fails the whole reply.
struct PreviewData {
  std::string tagline;
  std::string banner_url;    // absolute ("http…") or a path on the backend
  std::string accent_color;  // "#RRGGBB"
  std::vector<std::string> screenshots;
  std::int64_t updated_at = 0;
  bool operator==(const PreviewData&) const = default;
};
json::Status read_json(const json::Value& v, PreviewData& out);

using PreviewCache = ProjectCache<PreviewData>;
using PreviewCacheHandle = std::shared_ptr<PreviewCache>;

// 30 s; a result for an unknown project creates its entry; a failure leaves
// no text, only the last good preview.
inline constexpr CacheRule kPreviewCacheRule{std::chrono::seconds(30), MissingEntry::Insert, false};

inline constexpr std::size_t kPreviewMaxBytes = 1024 * 1024;

// 10 s in all, no connect time-out of its own, no user agent, bodies capped.
http::ClientOptions preview_client_options();

// One blocking GET of {base}/api/launcher/instances/{id}/preview without a
// token; none for any failure (bad id, transport, status, body).
std::optional<PreviewData> fetch_preview(std::string_view base, std::string_view id,
                                         const http::ClientOptions& options = preview_client_options());

// The result of one fetch: the record, or none to keep the last good one.
// Either way the entry settles and its 30 s start again.
void store_preview_result(PreviewCache& cache, std::string_view id, std::optional<PreviewData> result);

// Body of "preview-fetch-{id}": one fetch, one store, one repaint.
void fetch_preview_thread(PreviewCacheHandle cache, std::string base, std::string id, RepaintHandle repaint);

// UI thread, every frame: the cached preview (the default record while none
// is cached). Starts the fetch thread when the entry is missing or older
// than 30 s and not loading. An id that cannot name an instance, or a
// thread that cannot start, settles the entry at once without a preview, so
// it is tried again after the interval rather than staying loading.
PreviewData get_instance_preview(const PreviewCacheHandle& cache, const RepaintHandle& repaint, std::string_view base,
                                 std::string_view id);

}  // namespace ozo
