// Pictures from the network, below the GUI: downloads on a few workers,
// decoding off the UI thread, and the decoded pixels and states of every
// picture under its texture key. The textures themselves are made on the
// UI thread by ui/pages/remote_texture.h, which is what a page calls:
//
//   RemoteImage pic = get_remote_texture(*ctx.remote_textures, *app.remote_images, url, key, family);
//   if (pic.texture) draw it (pic.edges are 32 colours along its border);
//   else if (pic.status == RemoteImageStatus::Failed) draw the fallback picture;
//   else draw the loading look.
//
// Ask every frame you draw the picture; the first ask starts the download.
// `key` names one version of one picture; `family` (optional) names the
// picture across its versions, so that asking for a new key of the same
// family (a new preview stamp, a new skin revision) drops the older one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/http.h"
#include "core/image.h"
#include "core/repaint.h"

namespace ozo {

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend constexpr bool operator==(Rgba8, Rgba8) = default;
};

// Clockwise from the top-left corner: 8 along the top, 8 down the right,
// 8 along the bottom (right to left), 8 up the left.
using EdgeColors = std::array<Rgba8, 32>;

// Mean colour of the pixels with alpha of at least 32 inside the rectangle
// (clipped to the picture); #141414 when there is none. Opaque.
Rgba8 average_region_color(const RgbaImage& image, int left, int top, int width, int height);
// All #141414 for a picture under 4 pixels on a side.
EdgeColors edge_colors(const RgbaImage& image);

enum class RemoteImageStatus : std::uint8_t { Loading, Decoded, Ready, Failed };

struct RemoteImageOptions {
  // Downloads running at once; the rest wait in order.
  std::size_t max_parallel = 4;
  std::size_t max_body_bytes = 16u * 1024 * 1024;
  ImageLimits limits{.max_side = 16384, .max_pixels = 16'000'000};
  // A picture whose worker never started, or ended without a result, is
  // asked for again after this long.
  std::chrono::milliseconds retry_after{std::chrono::seconds(60)};
  http::ClientOptions client;  // see remote_image_client_options()
  // Starts a named worker; empty: spawn_named. Tests replace it.
  std::function<bool(std::string name, std::function<void()> body)> spawn;
};

// Connect 8 s, 15 s in all, the launcher's user agent, bodies capped.
http::ClientOptions remote_image_client_options(std::size_t max_body_bytes);

// PNG or JPEG by signature, then decoded within the limits; straight RGBA.
Result<RgbaImage> decode_remote_picture(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// A picture ready for upload: pixels already prepared for the GUI
// (prepare_texture_pixels).
struct DecodedPicture {
  RgbaImage image;
  EdgeColors edges{};
  // The halved levels below `image` for minification, made on the worker
  // so that the UI thread only copies them.
  std::vector<RgbaImage> smaller;
};

class RemoteImageCache : public std::enable_shared_from_this<RemoteImageCache> {
 public:
  static std::shared_ptr<RemoteImageCache> create(RepaintHandle repaint, std::shared_ptr<Clock> clock,
                                                  RemoteImageOptions options = {});

  // UI thread. The state of `key`; the first ask (and an ask after a retry
  // interval has passed) queues its download. A new key of a known family
  // drops the family's older key (see take_dropped).
  RemoteImageStatus request(std::string_view url, std::string_view key, std::string_view family = {});

  // UI thread: the decoded picture of a Decoded key, which becomes Ready.
  std::optional<DecodedPicture> take_decoded(std::string_view key);
  // UI thread: the upload failed; the key becomes Failed for good.
  void mark_upload_failed(std::string_view key);

  // Keys dropped for a newer version since the last call; their textures go.
  std::vector<std::string> take_dropped();

  // For tests and diagnostics: the state without asking.
  std::optional<RemoteImageStatus> status(std::string_view key) const;
  std::size_t running() const;

 private:
  struct Entry {
    RemoteImageStatus status = RemoteImageStatus::Loading;
    std::optional<DecodedPicture> decoded;
    std::optional<MonoTime> retry_at;  // Failed only: asked again from then on
    std::uint64_t ticket = 0;          // which download may settle the entry
  };
  struct Job {
    std::string url;
    std::string key;
    std::uint64_t ticket = 0;
  };

  RemoteImageCache(RepaintHandle repaint, std::shared_ptr<Clock> clock, RemoteImageOptions options);
  void queue_locked(std::string url, std::string key, Entry& entry);
  void worker_loop();
  void run_job(const Job& job);
  // Settles the entry if it still belongs to `ticket`.
  void settle(const Job& job, std::optional<DecodedPicture> decoded, bool retryable);

  RepaintHandle repaint_;
  std::shared_ptr<Clock> clock_;
  RemoteImageOptions options_;

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, std::string> family_key_;
  std::vector<std::string> dropped_;
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  std::uint64_t next_ticket_ = 1;
};

}  // namespace ozo
