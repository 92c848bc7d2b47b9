/*
 * Fetches pictures on worker threads and holds each key's state until the UI thread collects the
 * result. request() records an entry, queues a job and starts a worker if fewer than the limit are
 * running. Workers drain the queue, and each job is fetched, decoded, sampled along its border and
 * halved into smaller levels before settle() stores the outcome and asks for a repaint.
 * take_decoded() then hands the pixels over once. One mutex guards the entries, families, queue
 * and counters, and it is not held during network or decoding work. Tickets tie a job to the entry
 * it was queued for, so a late result cannot overwrite a newer one.
 */
#include "catalog/remote_image.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "backend/api.h"
#include "core/thread.h"
#include "core/web_url.h"

namespace ozo {

namespace {

constexpr Rgba8 kEdgeFallback{0x14, 0x14, 0x14, 255};

// The size test comes first because std::equal would otherwise read past the end of a short body.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> sig) {
  return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
}

}  // namespace

Rgba8 average_region_color(const RgbaImage& image, int left, int top, int width, int height) {
  const int x0 = std::max(0, left), y0 = std::max(0, top);
  const int x1 = std::min(image.width, left + width), y1 = std::min(image.height, top + height);
  std::uint64_t r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y) {
    // The cast makes the index arithmetic unsigned 64-bit on 64-bit targets, so a large picture
    // does not overflow int.
    const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x0) * 4;
    for (int x = x0; x < x1; ++x, p += 4) {
      // Nearly transparent pixels are left out, since their hidden colour would tint the mean.
      if (p[3] < 32) continue;
      r += p[0];
      g += p[1];
      b += p[2];
      ++n;
    }
  }
  if (n == 0) return kEdgeFallback;
  return Rgba8{std::uint8_t(r / n), std::uint8_t(g / n), std::uint8_t(b / n), 255};
}

EdgeColors edge_colors(const RgbaImage& image) {
  EdgeColors out;
  out.fill(kEdgeFallback);
  const int w = image.width, h = image.height;
  // average_region_color() indexes the pixels without checking the buffer length, so a short
  // buffer has to be turned away here.
  if (w < 4 || h < 4 || image.pixels.size() < static_cast<std::size_t>(w) * h * 4) return out;
  // The strip depth is a sixth of the shorter side, held to 2..4 pixels: 100x15 gives 15 / 6 = 2,
  // and 300x200 gives 33, cut to 4.
  const int t = std::clamp(std::min(w / 6, h / 6), 2, 4);
  const int sx = w / 8, sy = h / 8;
  for (int i = 0; i < 8; ++i) {
    out[i] = average_region_color(image, sx * i, 0, sx, t);
    out[8 + i] = average_region_color(image, w - t, sy * i, t, sy);
    // The bottom and left runs step backwards to keep the clockwise order: with w = 80, sx is 10
    // and the bottom strips start at x = 70, 60, down to 0.
    out[16 + i] = average_region_color(image, w - sx * (i + 1), h - t, sx, t);
    out[24 + i] = average_region_color(image, 0, h - sy * (i + 1), t, sy);
  }
  return out;
}

http::ClientOptions remote_image_client_options(std::size_t max_body_bytes) {
  using namespace std::chrono_literals;
  http::ClientOptions o;
  o.connect_timeout = 8s;
  o.request_timeout = 15s;
  o.user_agent = launcher_user_agent();
  o.max_body_bytes = max_body_bytes;
  return o;
}

Result<RgbaImage> decode_remote_picture(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  const bool png = starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  const bool jpeg = starts_with(bytes, {0xFF, 0xD8, 0xFF});
  if (!png && !jpeg) return fail("not a PNG or JPEG picture");
  return decode_image(bytes, limits);
}

std::shared_ptr<RemoteImageCache> RemoteImageCache::create(RepaintHandle repaint, std::shared_ptr<Clock> clock,
                                                           RemoteImageOptions options) {
  // The constructor is private, which rules out make_shared; a shared_ptr must own the object
  // because request() calls shared_from_this().
  return std::shared_ptr<RemoteImageCache>(
      new RemoteImageCache(std::move(repaint), std::move(clock), std::move(options)));
}

RemoteImageCache::RemoteImageCache(RepaintHandle repaint, std::shared_ptr<Clock> clock, RemoteImageOptions options)
    : repaint_(repaint ? std::move(repaint) : std::make_shared<NullRepaint>()),
      clock_(clock ? std::move(clock) : system_clock()),
      options_(std::move(options)) {
  // With a limit of zero, request() would queue every picture and never start a worker.
  if (options_.max_parallel == 0) options_.max_parallel = 1;
  if (!options_.spawn) options_.spawn = [](std::string name, std::function<void()> body) {
    return spawn_named(std::move(name), std::move(body));
  };
  // Setting any one of these three keeps the caller's client options whole, including their own
  // body limit.
  if (!options_.client.connect_timeout && !options_.client.request_timeout && !options_.client.user_agent) {
    options_.client = remote_image_client_options(options_.max_body_bytes);
  }
}

// The caller holds mu_. Replacing the whole entry clears old pixels and the retry time, and the
// fresh ticket disowns any earlier job for the same key.
void RemoteImageCache::queue_locked(std::string url, std::string key, Entry& entry) {
  entry = Entry{.status = RemoteImageStatus::Loading, .ticket = next_ticket_++};
  queue_.push_back(Job{std::move(url), std::move(key), entry.ticket});
}

RemoteImageStatus RemoteImageCache::request(std::string_view url, std::string_view key, std::string_view family) {
  RemoteImageStatus status;
  std::string first_key;
  {
    std::lock_guard lock(mu_);
    if (!family.empty()) {
      auto [it, inserted] = family_key_.try_emplace(std::string(family), key);
      if (!inserted && it->second != key) {
        // Only a key that still has an entry is reported as dropped. Its job may still be queued
        // or running, and settle() discards that result because the entry is gone.
        if (entries_.erase(it->second) > 0) dropped_.push_back(it->second);
        it->second = std::string(key);
      }
    }
    auto found = entries_.find(std::string(key));
    if (found != entries_.end()) {
      Entry& e = found->second;
      // A failure without retry_at is final: later asks just return Failed and queue nothing.
      const bool retry = e.status == RemoteImageStatus::Failed && e.retry_at && clock_->now() >= *e.retry_at;
      if (!retry) return e.status;
      queue_locked(std::string(url), std::string(key), e);
    } else {
      Entry& e = entries_[std::string(key)];
      queue_locked(std::string(url), std::string(key), e);
    }
    status = RemoteImageStatus::Loading;
    // A running worker will reach this job, because workers check for an empty queue and give up
    // their slot under this same lock.
    if (running_ >= options_.max_parallel) return status;
    // The slot is taken before the thread exists, so the limit also counts workers that are still
    // starting.
    ++running_;
    first_key = std::string(key);
  }
  // The worker's copy of this pointer keeps the cache alive until its loop ends.
  auto self = shared_from_this();
  if (!options_.spawn("ozo-remote-img-" + first_key, [self] { self->worker_loop(); })) {
    std::lock_guard lock(mu_);
    --running_;
    // If other workers remain, the job stays queued for them and the key is still Loading.
    if (running_ == 0) {
      // Nobody is left to take the queue: every waiting picture fails for
      // now and is asked again after the retry interval.
      const MonoTime retry_at = clock_->now() + options_.retry_after;
      for (const Job& job : queue_) {
        auto it = entries_.find(job.key);
        if (it == entries_.end() || it->second.ticket != job.ticket) continue;
        it->second.status = RemoteImageStatus::Failed;
        it->second.retry_at = retry_at;
      }
      queue_.clear();
      return RemoteImageStatus::Failed;
    }
  }
  return status;
}

void RemoteImageCache::worker_loop() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        // The count drops in the same locked section that found the queue empty; otherwise a
        // request could queue a job, count this worker as running and leave the job waiting.
        --running_;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    bool settled = false;
    // An exception leaving the thread body would end the process. Caught here, it costs one
    // picture, which becomes Failed with a retry time, and the loop goes on to the next job.
    try {
      run_job(job);
      settled = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "remote-image %s: worker failed: %s\n", job.key.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "remote-image %s: worker failed\n", job.key.c_str());
    }
    if (!settled) settle(job, std::nullopt, true);
  }
}

// Every normal way out settles the job once. Failures reported here are not retryable, so an HTTP
// error or an undecodable body leaves the key Failed for good.
void RemoteImageCache::run_job(const Job& job) {
  auto fetch_failed = [&](const std::string& why) {
    std::fprintf(stderr, "remote-image %s: fetch failed: %s\n", job.key.c_str(), why.c_str());
    settle(job, std::nullopt, false);
  };
  if (!is_web_url(job.url)) return fetch_failed("only http and https addresses are fetched");
  auto client = http::Client::create(options_.client);
  if (!client) return fetch_failed(client.error().text());
  auto response = client->send(http::Request{.method = http::Method::Get, .url = job.url});
  if (!response) return fetch_failed(response.error().text());
  if (!response->success()) return fetch_failed("HTTP " + http::status_text(response->status()));
  auto body = response->text();
  if (!body) return fetch_failed(body.error().text());

  const auto* data = reinterpret_cast<const std::uint8_t*>(body->data());
  auto image = decode_remote_picture({data, body->size()}, options_.limits);
  if (!image) {
    std::fprintf(stderr, "remote-image %s: decode failed: %s\n", job.key.c_str(), image.error().text().c_str());
    settle(job, std::nullopt, false);
    return;
  }
  DecodedPicture picture{std::move(*image), {}, {}};
  // The edges are sampled before prepare_texture_pixels() rewrites the pixels in place, so they
  // come from the decoded colours.
  picture.edges = edge_colors(picture.image);
  prepare_texture_pixels(picture.image.pixels);
  // Each level is made from the one before, down to 1x1. The pointer is taken again after every
  // push_back because growth of the vector may move its elements.
  for (const RgbaImage* level = &picture.image; level->width > 1 || level->height > 1;
       level = &picture.smaller.back())
    picture.smaller.push_back(half_level(*level));
  settle(job, std::move(picture), false);
}

void RemoteImageCache::settle(const Job& job, std::optional<DecodedPicture> decoded, bool retryable) {
  const bool ok = decoded.has_value();
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(job.key);
    // Dropped for a newer version, or asked again since: not ours to settle.
    if (it == entries_.end() || it->second.ticket != job.ticket) return;
    Entry& e = it->second;
    if (ok) {
      e.status = RemoteImageStatus::Decoded;
      e.decoded = std::move(decoded);
      e.retry_at.reset();
    } else {
      e.status = RemoteImageStatus::Failed;
      e.decoded.reset();
      if (retryable) e.retry_at = clock_->now() + options_.retry_after;
      else e.retry_at.reset();
    }
  }
  // A failure repaints too: the page swaps its loading look for the fallback.
  repaint_->request();
}

std::optional<DecodedPicture> RemoteImageCache::take_decoded(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end() || it->second.status != RemoteImageStatus::Decoded || !it->second.decoded) {
    return std::nullopt;
  }
  std::optional<DecodedPicture> out = std::move(it->second.decoded);
  // Moving from an optional leaves it engaged, so it is reset explicitly. A second call finds the
  // key Ready and returns nothing.
  it->second.decoded.reset();
  it->second.status = RemoteImageStatus::Ready;
  return out;
}

void RemoteImageCache::mark_upload_failed(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return;
  it->second.status = RemoteImageStatus::Failed;
  it->second.decoded.reset();
  // Without a retry time, request() does not download the picture again.
  it->second.retry_at.reset();
}

std::vector<std::string> RemoteImageCache::take_dropped() {
  std::lock_guard lock(mu_);
  return std::exchange(dropped_, {});
}

std::optional<RemoteImageStatus> RemoteImageCache::status(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  return it->second.status;
}

std::size_t RemoteImageCache::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace ozo
