/*
 * Loads the media, review and news lists of a project, and sorts out the addresses found in them.
 * The three kinds share one templated path and differ only in item type and ContentFetch.
 * read_content asks the cache and, when a fetch is due, starts a thread that runs fetch_list,
 * stores the list or its error text, and may request a repaint. The cache is the only state the
 * threads share with the caller, and each due fetch must end in a store, or its entry stays
 * loading.
 */
#include "catalog/project_content.h"

#include <utility>

#include "backend/api.h"
#include "backend/instances.h"
#include "core/thread.h"
#include "core/web_url.h"
#include "startup/data_dir.h"

namespace ozo {

using namespace std::chrono_literals;

json::Status read_json(const json::Value& v, MediaItem& out) {
  return json::ObjectReader(v)
      .required("id", out.id)
      .required("kind", out.kind)
      .required("url", out.url)
      .field("caption", out.caption)
      .finish();
}

json::Status read_json(const json::Value& v, ReviewItem& out) {
  return json::ObjectReader(v)
      .required("user_id", out.user_id)
      .required("username", out.username)
      .required("stars", out.stars)
      .required("review", out.review)
      .field("created_at", out.created_at)
      .finish();
}

json::Status read_json(const json::Value& v, NewsItem& out) {
  return json::ObjectReader(v)
      .required("id", out.id)
      .required("title", out.title)
      .field("body", out.body)
      .field("image_url", out.image_url)
      .field("pinned", out.pinned)
      .field("created_at", out.created_at)
      .finish();
}

namespace {

http::ClientOptions content_options() {
  return {.connect_timeout = 8s, .request_timeout = 15s, .user_agent = launcher_user_agent(),
          .max_body_bytes = kContentListMaxBytes};
}

}  // namespace

ContentFetch media_fetch() { return {"ozo-media-", "/media", content_options()}; }
ContentFetch reviews_fetch() { return {"ozo-reviews-", "/reviews?limit=20", content_options()}; }
ContentFetch news_fetch() {
  // News sets only a total time limit and the size cap; its connect time-out and user agent stay
  // at the ClientOptions defaults.
  return {"news-fetch-", "/news", {.request_timeout = 10s, .max_body_bytes = kContentListMaxBytes}};
}

namespace {

// Turns each failure into a short text that the cache can keep: a 404 reply gives "HTTP 404", and
// a body that cannot be read is reported as "bad JSON" just like one that cannot be parsed.
template <class T>
Result<std::vector<T>> fetch_with(const http::Client& client, const std::string& url) {
  auto response = client.send({.method = http::Method::Get, .url = url});
  if (!response) return fail(response.error().text());
  if (!response->success()) return fail("HTTP " + std::to_string(response->status()));
  auto body = response->text();
  if (!body) return fail("bad JSON: " + body.error().text());
  auto list = json::read<std::vector<T>>(*body);
  if (!list) return fail("bad JSON: " + list.error().text());
  return list;
}

template <class T>
struct ListFetch {
  Result<std::vector<T>> list;
  bool requested = true;  // false: no request was made
};

// The flag tells failures before the request (a bad id, no client) from those of the request
// itself, as fetch_content_thread repaints only after the latter kind or a success.
template <class T>
ListFetch<T> fetch_list(std::string_view base, std::string_view id, const ContentFetch& how) {
  auto path = instance_api_path(id, how.path_suffix);
  if (!path) return {std::unexpected(std::move(path.error())), false};
  auto client = http::Client::create(how.options);
  if (!client) return {fail("HTTP client init: " + client.error().text()), false};
  return {fetch_with<T>(*client, http::join_url(base, *path)), true};
}

}  // namespace

template <class T>
Result<std::vector<T>> fetch_content_list(std::string_view base, std::string_view id, const ContentFetch& how) {
  return fetch_list<T>(base, id, how).list;
}


template <class T>
void fetch_content_thread(ProjectCacheHandle<std::vector<T>> cache, std::string base, std::string id,
                          ContentFetch how, RepaintHandle repaint) {
  auto result = fetch_list<T>(base, id, how);
  // An empty list is a success too: it replaces the old items and clears the error. A failure
  // leaves the old items in place.
  if (result.list) cache->store(id, std::move(*result.list));
  else cache->store_error(id, result.list.error().text());
  if (result.requested && repaint) repaint->request();
}

template <class T>
CacheRead<std::vector<T>> read_content(const ProjectCacheHandle<std::vector<T>>& cache, std::string_view base,
                                       std::string_view id, const ContentFetch& how, const RepaintHandle& repaint) {
  // From here on a due entry is marked loading, so each branch below has to settle it or hand it
  // to a thread that will.
  CacheRead<std::vector<T>> read = cache->check(id);
  if (read.start_fetch) {
    // The empty suffix makes this a pure check of the id, done before a thread is named after it.
    if (!instance_api_path(id, "").has_value()) {
      cache->store_error(id, invalid_instance_id_text(id));
    } else {
      std::string name = std::string(how.thread_prefix) + std::string(id);
      // Base and id are copied into the closure because the views may end before the thread does.
      std::function<void()> body = [cache, base = std::string(base), id = std::string(id), how, repaint] {
        fetch_content_thread<T>(cache, base, id, how, repaint);
      };
      std::string why;
      const bool started =
          how.spawn ? how.spawn(std::move(name), std::move(body), &why) : spawn_named(std::move(name), std::move(body), &why);
      // Settled as failed, the entry is tried again after the interval.
      if (!started) cache->store_error(id, "thread start: " + (why.empty() ? std::string("refused") : why));
    }
    // Read again because the copy made by check predates a failed start, and a quick thread may
    // already have stored its result. The items are not read again, so a new list shows from the
    // next call.
    auto [loading, error] = cache->status(id);
    read.loading = loading;
    read.error = std::move(error);
  }
  return read;
}

// The templates are defined in this source file, so other files can link only against the item
// types instantiated here. A further item type needs its own line for each of the three functions.
template Result<std::vector<MediaItem>> fetch_content_list<MediaItem>(std::string_view, std::string_view,
                                                                      const ContentFetch&);
template Result<std::vector<ReviewItem>> fetch_content_list<ReviewItem>(std::string_view, std::string_view,
                                                                        const ContentFetch&);
template Result<std::vector<NewsItem>> fetch_content_list<NewsItem>(std::string_view, std::string_view,
                                                                    const ContentFetch&);
template void fetch_content_thread<MediaItem>(ProjectCacheHandle<std::vector<MediaItem>>, std::string, std::string,
                                              ContentFetch, RepaintHandle);
template void fetch_content_thread<ReviewItem>(ProjectCacheHandle<std::vector<ReviewItem>>, std::string,
                                               std::string, ContentFetch, RepaintHandle);
template void fetch_content_thread<NewsItem>(ProjectCacheHandle<std::vector<NewsItem>>, std::string, std::string,
                                             ContentFetch, RepaintHandle);
template CacheRead<std::vector<MediaItem>> read_content<MediaItem>(const MediaCacheHandle&, std::string_view,
                                                                   std::string_view, const ContentFetch&,
                                                                   const RepaintHandle&);
template CacheRead<std::vector<ReviewItem>> read_content<ReviewItem>(const ReviewsCacheHandle&, std::string_view,
                                                                     std::string_view, const ContentFetch&,
                                                                     const RepaintHandle&);
template CacheRead<std::vector<NewsItem>> read_content<NewsItem>(const NewsCacheHandle&, std::string_view,
                                                                 std::string_view, const ContentFetch&,
                                                                 const RepaintHandle&);

std::optional<std::string> resolve_content_url(std::string_view base, std::string_view url) {
  // Absolute addresses are used as they are, but only http and https ones
  // are ever fetched or opened.
  if (url.starts_with("http")) {
    if (is_web_url(url)) return std::string(url);
    return std::nullopt;
  }
  // A colon before the first slash marks another scheme. With no slash, find gives npos, the
  // largest value, so "img:1" is refused; with no colon the comparison is false, and "a/b:c"
  // passes because its slash comes first.
  if (url.find("://") != std::string_view::npos || url.find(':') < url.find('/')) return std::nullopt;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  // The base must be a web address itself, or a relative path could be joined to some other
  // scheme.
  if (!is_web_url(base)) return std::nullopt;
  // Both sides have lost their slashes at the joint, so exactly one is put back: a base ending in
  // "/" and "//a.png" still meet in a single "/".
  std::string out(base);
  out += '/';
  out += url;
  return out;
}

// The declared kind wins, compared with exact case; any other kind falls back to the address.
bool is_video_media(std::string_view kind, std::string_view resolved_url) {
  if (kind == "video") return true;
  std::string lower(resolved_url);
  // Lowers ASCII letters only, which is enough for the patterns below: "CLIP.MP4" matches ".mp4".
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view site : {"youtube.com/watch", "youtu.be/", "vimeo.com/"})
    if (lower.find(site) != std::string::npos) return true;
  // The ending must be the last characters of the address, whereas a site name may stand anywhere
  // in it.
  for (std::string_view end : {".mp4", ".webm", ".mov"})
    if (lower.ends_with(end)) return true;
  return false;
}

}  // namespace ozo
