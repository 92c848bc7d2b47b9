/*
 * Keeps a background picture in step with the server through a disk cache and a shared record
 * guarded by its mutex. load_custom_bg_cache fills the record from disk and sets the cache path
 * that the fetch thread later copies; with an empty path the fetch leaves the disk alone. The
 * fetch then drops the picture on 404, leaves it when the key matches and it is already decoded,
 * or replaces it. New bytes wait in the record until take_custom_bg_pending hands them over.
 */
#include "app/custom_bg.h"

#include <iostream>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/http.h"
#include "core/thread.h"
#include "core/utf8_text.h"
#include "update/verify.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

std::string status_with_phrase(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

void request_repaint(const RepaintHandle& repaint) {
  if (repaint) repaint->request();
}

}  // namespace

fs::path custom_bg_key_path(const fs::path& cache_path) {
  fs::path key = cache_path;
  // Swaps the extension rather than adding one: custom-bg-cache.bin gives custom-bg-cache.sha256,
  // also when the key came from an ETag.
  key.replace_extension("sha256");
  return key;
}

void load_custom_bg_cache(const fs::path& data_dir, CustomBackground& record) {
  const fs::path cache = data_dir / kCustomBgCacheName;
  std::optional<std::string> picture;
  std::optional<std::string> key;
  if (auto bytes = read_file(cache); bytes && !bytes->empty()) {
    picture = std::move(*bytes);
    // The key is read only once there is a picture, so a key file left alone on disk is ignored.
    if (auto text = read_file(custom_bg_key_path(cache))) {
      std::string trimmed = custom_bg_key_text(*text);
      if (!trimmed.empty()) key = std::move(trimmed);
    }
  }
  std::lock_guard lock(record.mu);
  record.cache_path = cache;
  record.picture = std::move(picture);
  record.key = std::move(key);
}

std::string custom_bg_key_text(std::string_view text) { return std::string(trim_unicode(text)); }

std::optional<std::string> etag_cache_key(const std::optional<std::string>& etag) {
  if (!etag) return std::nullopt;
  for (unsigned char c : *etag)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  // A quoted "abc" becomes abc. A weak tag W/"abc" loses just its last quote, which still compares
  // equal from one fetch to the next.
  std::string_view v = *etag;
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return custom_bg_key_text(v);
}

std::optional<std::string> take_custom_bg_pending(CustomBackground& record) {
  std::lock_guard lock(record.mu);
  // A plain move would leave the optional engaged with a moved-from string; the exchange makes the
  // next call return nothing.
  return std::exchange(record.picture, std::nullopt);
}

void custom_bg_fetch_thread(std::string base_url, std::shared_ptr<CustomBackground> record, RepaintHandle repaint) {
  // 30 s for the whole exchange, head and body together.
  auto client = http::Client::create({.request_timeout = std::chrono::seconds(30),
                                      .user_agent = std::nullopt,
                                      .max_body_bytes = kCustomBgMaxBytes,
                                      .total_timeout = std::chrono::seconds(30)});
  if (!client) {
    std::cerr << "custom-bg client build: " << client.error().text() << "\n";
    return;
  }
  auto response = client->send({.method = http::Method::Get, .url = http::join_url(base_url, kCustomBgPath)});
  if (!response) {
    std::cerr << "custom-bg fetch network error: " << response.error().text() << "\n";
    return;
  }
  fs::path cache;
  {
    std::lock_guard lock(record->mu);
    cache = record->cache_path;
  }
  const int status = response->status();
  if (status == 404) {
    {
      // Cleared under one lock, so no other holder of the lock sees a key without its picture.
      std::lock_guard lock(record->mu);
      record->picture.reset();
      record->key.reset();
      record->decoded = false;
      ++record->generation;
    }
    if (!cache.empty()) {
      std::error_code ec;
      // The picture goes before its key: if only the first removal happens, the next load ignores
      // the leftover key.
      fs::remove(cache, ec);
      fs::remove(custom_bg_key_path(cache), ec);
    }
    request_repaint(repaint);
    return;
  }
  if (!http::is_success(status)) {
    std::cerr << "custom-bg fetch status: " << status_with_phrase(status) << "\n";
    return;
  }

  std::optional<std::string> key = etag_cache_key(response->header("ETag"));
  auto body = response->text();
  if (!body) {
    std::cerr << "custom-bg fetch body: " << body.error().text() << "\n";
    return;
  }
  if (!key) key = sha256_hex(*body);
  {
    std::lock_guard lock(record->mu);
    // A matching key alone is not enough: while decoded is false, the fresh bytes are stored
    // again.
    if (record->key == key && record->decoded) return;
  }

  if (!cache.empty()) {
    std::error_code ec;
    fs::create_directories(cache.parent_path(), ec);
    // The key goes first and comes back last, so a cut between the two
    // writes never pairs an old picture with the new key (which would keep
    // the old picture for good).
    const fs::path key_file = custom_bg_key_path(cache);
    fs::remove(key_file, ec);
    // A failed picture write leaves no new key on disk. A start that loads no key cannot match
    // here and stores the answer again. The record below is updated either way, so this run still
    // gets the picture.
    if (auto written = write_file_atomic(cache, *body); !written)
      std::cerr << "custom-bg cache write: " << written.error().text() << "\n";
    else
      (void)write_file_atomic(key_file, *key);
  }
  {
    std::lock_guard lock(record->mu);
    record->key = std::move(key);
    record->picture = std::move(*body);
  }
  request_repaint(repaint);
}

bool spawn_custom_bg_fetch(std::string base_url, std::shared_ptr<CustomBackground> record, RepaintHandle repaint) {
  // The thread holds its own share of the record, which therefore outlives a caller that lets go
  // of it early.
  return spawn_named("ozo-custom-bg-fetch",
                     [base = std::move(base_url), record = std::move(record), repaint = std::move(repaint)]() mutable {
                       custom_bg_fetch_thread(std::move(base), std::move(record), std::move(repaint));
                     });
}

}  // namespace ozo
