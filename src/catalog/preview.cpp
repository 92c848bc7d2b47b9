/*
 * Serves a project's cached preview to the drawing code and refreshes it in the background.
 * get_instance_preview asks the cache, which marks a due entry as loading; a thread then fetches,
 * stores and requests a repaint. Each start_fetch must be answered by a store, because an entry
 * left loading is never due again.
 */
#include "catalog/preview.h"

#include <utility>

#include "backend/instances.h"
#include "core/thread.h"

namespace ozo {

using namespace std::chrono_literals;

json::Status read_json(const json::Value& v, PreviewData& out) {
  return json::ObjectReader(v)
      .field("tagline", out.tagline)
      .field("banner_url", out.banner_url)
      .field("accent_color", out.accent_color)
      .field("screenshots", out.screenshots)
      .field("updated_at", out.updated_at)
      .finish();
}

http::ClientOptions preview_client_options() { return {.request_timeout = 10s, .max_body_bytes = kPreviewMaxBytes}; }

std::optional<PreviewData> fetch_preview(std::string_view base, std::string_view id,
                                         const http::ClientOptions& options) {
  auto path = instance_api_path(id, "/preview");
  if (!path) return std::nullopt;
  auto client = http::Client::create(options);
  if (!client) return std::nullopt;
  auto response = client->send({.method = http::Method::Get, .url = http::join_url(base, *path)});
  if (!response || !response->success()) return std::nullopt;
  auto body = response->text();
  if (!body) return std::nullopt;
  auto record = json::read<PreviewData>(*body);
  if (!record) return std::nullopt;
  return std::move(*record);
}

void store_preview_result(PreviewCache& cache, std::string_view id, std::optional<PreviewData> result) {
  if (result)
    cache.store(id, std::move(*result));
  else
    cache.store_error(id, {});  // keeps the items; the rule keeps no text
}

void fetch_preview_thread(PreviewCacheHandle cache, std::string base, std::string id, RepaintHandle repaint) {
  // The store comes before the repaint request, so the frame it causes finds the new state.
  store_preview_result(*cache, id, fetch_preview(base, id));
  if (repaint) repaint->request();
}

PreviewData get_instance_preview(const PreviewCacheHandle& cache, const RepaintHandle& repaint, std::string_view base,
                                 std::string_view id) {
  CacheRead<PreviewData> read = cache->check(id);
  if (read.start_fetch) {
    bool started = false;
    if (instance_api_path(id, "").has_value()) {
      // The closure holds its own copies of base and id, since the caller's views may be gone
      // before the thread runs.
      started = spawn_named("preview-fetch-" + std::string(id),
                            [cache, base = std::string(base), id = std::string(id), repaint] {
                              fetch_preview_thread(cache, base, id, repaint);
                            });
    }
    // Clears the loading mark set by check. The items in `read` were copied earlier, so this frame
    // still draws the last good preview.
    if (!started) store_preview_result(*cache, id, std::nullopt);
  }
  return std::move(read.items);
}

}  // namespace ozo
