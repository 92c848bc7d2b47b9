// The content of a server project's page that comes from the backend apart
// from the instance list: media, reviews and news. Each kind has its record,
// its project cache with its own refresh interval and store rule, and one
// short-lived fetch thread per request. Requests carry no token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/project_cache.h"
#include "core/error.h"
#include "core/http.h"
#include "core/json.h"
#include "core/repaint.h"

namespace ozo {

struct MediaItem {
  std::int64_t id = 0;
  std::string kind;  // "video" marks a video; otherwise the address decides
  std::string url;   // absolute, or a path on the backend
  std::string caption;
  bool operator==(const MediaItem&) const = default;
};
json::Status read_json(const json::Value& v, MediaItem& out);

struct ReviewItem {
  std::int64_t user_id = 0;
  std::string username;
  std::int64_t stars = 0;
  std::string review;
  std::int64_t created_at = 0;  // Unix seconds; 0 or less: no date
  bool operator==(const ReviewItem&) const = default;
};
json::Status read_json(const json::Value& v, ReviewItem& out);

struct NewsItem {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::string image_url;
  bool pinned = false;
  std::int64_t created_at = 0;
  bool operator==(const NewsItem&) const = default;
};
json::Status read_json(const json::Value& v, NewsItem& out);

using MediaCache = ProjectCache<std::vector<MediaItem>>;
using ReviewsCache = ProjectCache<std::vector<ReviewItem>>;
using NewsCache = ProjectCache<std::vector<NewsItem>>;
using MediaCacheHandle = std::shared_ptr<MediaCache>;
using ReviewsCacheHandle = std::shared_ptr<ReviewsCache>;
using NewsCacheHandle = std::shared_ptr<NewsCache>;

inline constexpr CacheRule kMediaCacheRule{std::chrono::seconds(180), MissingEntry::Drop, true};
inline constexpr CacheRule kReviewsCacheRule{std::chrono::seconds(180), MissingEntry::Drop, true};
inline constexpr CacheRule kNewsCacheRule{std::chrono::seconds(300), MissingEntry::Insert, true};

// How one kind of content is fetched.
struct ContentFetch {
  std::string_view thread_prefix;  // the project id follows
  std::string_view path_suffix;    // after "/api/launcher/instances/{id}"
  http::ClientOptions options;
  // Starts the named fetch thread (false with the reason when it cannot);
  // empty: spawn_named. Tests replace it.
  std::function<bool(std::string name, std::function<void()> body, std::string* why)> spawn;
};
ContentFetch media_fetch();    // "ozo-media-{id}", /media, 8 s connect, 15 s total, user agent
ContentFetch reviews_fetch();  // "ozo-reviews-{id}", /reviews?limit=20, as media
ContentFetch news_fetch();     // "news-fetch-{id}", /news, 10 s total only, no user agent

// One request of a list: "HTTP client init: {e}", the client's own text,
// "HTTP {status}" or "bad JSON: {e}" on failure.
template <class T>
Result<std::vector<T>> fetch_content_list(std::string_view base, std::string_view id, const ContentFetch& how);

// The thread body: one request, one store, and (when the request was made)
// one repaint.
template <class T>
void fetch_content_thread(ProjectCacheHandle<std::vector<T>> cache, std::string base, std::string id,
                          ContentFetch how, RepaintHandle repaint);

// One frame's refresh check of a project's content: copies for drawing, and a
// fetch thread started when the entry is missing or stale. `loading` and
// `error` are read after the start. An id that cannot name an instance
// fails at once, without a thread; so does a thread that cannot start, and
// then the next try comes after the refresh interval.
template <class T>
CacheRead<std::vector<T>> read_content(const ProjectCacheHandle<std::vector<T>>& cache, std::string_view base,
                                       std::string_view id, const ContentFetch& how, const RepaintHandle& repaint);

// The address of a media or news picture: an absolute http(s) address as
// it is; a path joined to the backend base with exactly one "/". Nothing for
// any other scheme (it is neither fetched nor opened).
std::optional<std::string> resolve_content_url(std::string_view base, std::string_view url);

// kind "video", or an address of a known video site or video file ending.
bool is_video_media(std::string_view kind, std::string_view resolved_url);

// The open media lightbox of the project page (the screen owns its drawing).
struct LightboxState {
  std::string project_id;
  std::string url;
  std::string caption;
  std::int64_t media_id = 0;
  float from_rect[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 of the tile
  double opened_at = 0.0;              // GUI clock, seconds
  double closed_at = 0.0;
  bool is_video = false;
  bool closing = false;
};

inline constexpr std::size_t kContentListMaxBytes = 4 * 1024 * 1024;

}  // namespace ozo
