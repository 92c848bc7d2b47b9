/*
 * Prepares the two window pictures. The smoke picture is decoded, shrunk, darkened, blurred and
 * uploaded in one go by ensure_backdrop; painting and the glass view then share that one texture.
 * The custom background takes several frames: custom_bg_frame_step moves the bytes to a worker,
 * polls its channel and uploads the result on the calling thread. The record is shared with other
 * code under its mutex, and its generation number tells whether a picture is still wanted.
 */
#include "ui/pages/backdrop.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/custom_bg.h"
#include "core/thread.h"
#include "ui/kit/blur.h"
#include "ui/kit/colour.h"
#include "ui/kit/embedded.h"

namespace ozo::ui {

namespace {

bool has_prefix(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  // The size test comes first, as std::equal would otherwise read past the end of a short input.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<RgbaImage> decode_smoke_backdrop() {
  const auto png = embedded::ozo_image_smoke_bytes();
  auto image = decode_image({png.data(), png.size()});
  if (!image) return std::nullopt;
  return std::move(*image);
}

RgbaImage sample_smoke_backdrop(const RgbaImage* smoke) {
  RgbaImage out{kBackdropWidth, kBackdropHeight,
                std::vector<std::uint8_t>(std::size_t(kBackdropWidth) * kBackdropHeight * 4, 0)};
  // The pixel count must match the stated size, since the sampling below indexes by width and
  // height without further checks.
  const bool usable = smoke && smoke->width > 0 && smoke->height > 0 &&
                      smoke->pixels.size() == std::size_t(smoke->width) * std::size_t(smoke->height) * 4;
  if (!usable) {
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      out.pixels[i] = kBackdropGround.r;
      out.pixels[i + 1] = kBackdropGround.g;
      out.pixels[i + 2] = kBackdropGround.b;
      out.pixels[i + 3] = 255;
    }
    return out;
  }
  const auto w = static_cast<std::uint64_t>(smoke->width);
  const auto h = static_cast<std::uint64_t>(smoke->height);
  constexpr float kDarken = 0.45f;
  for (std::uint64_t y = 0; y < kBackdropHeight; ++y) {
    // Integer division picks the nearest source row at or above the exact position: with 1080
    // source rows, row 269 reads 269 * 1080 / 270 = 1076.
    const std::uint64_t sy = std::min(y * h / kBackdropHeight, h - 1);
    for (std::uint64_t x = 0; x < kBackdropWidth; ++x) {
      const std::uint64_t sx = std::min(x * w / kBackdropWidth, w - 1);
      const std::uint8_t* s = &smoke->pixels[(sy * w + sx) * 4];
      std::uint8_t* d = &out.pixels[(y * kBackdropWidth + x) * 4];
      // The cast truncates: a byte of 255 gives 114.75 and is stored as 114.
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>(std::clamp(static_cast<float>(s[c]) * kDarken, 0.0f, 255.0f));
      d[3] = 255;
    }
  }
  return out;
}

RgbaImage build_smoke_backdrop(const RgbaImage* smoke) {
  RgbaImage out = sample_smoke_backdrop(smoke);
  // Blurring after the shrink counts the radius in backdrop pixels: stretched over a window 1920
  // wide, 28 of them span 112 window pixels.
  box_blur_image(out.pixels, out.width, out.height, kBackdropBlurRadius, kBackdropBlurPasses);
  return out;
}

// A 480 x 270 texture over a square has ia = 1.78 and ra = 1, so mx = (1 - 0.5625) / 2 = 0.219 is
// cut from the left and the right. A rectangle wider than the texture's aspect loses the top and
// bottom instead. The texture height must not be zero; paint_backdrop_cover checks that before
// calling.
ImRect backdrop_cover_uv(ImVec2 texture_px, const ImRect& rect) {
  const float ia = texture_px.x / texture_px.y;
  const float ra = rect.GetWidth() / std::max(rect.GetHeight(), 1.0f);
  float mx = 0.0f, my = 0.0f;
  if (ia > ra)
    mx = (1.0f - ra / ia) / 2.0f;
  else
    my = (1.0f - ia / ra) / 2.0f;
  return ImRect(mx, my, 1.0f - mx, 1.0f - my);
}

void paint_backdrop_cover(ImDrawList* dl, const ImRect& rect, const TextureHandle& texture) {
  dl->AddRectFilled(rect.Min, rect.Max, to_imgui(kBackdropGround));
  if (!texture || texture->width <= 0 || texture->height <= 0) return;
  const ImRect uv = backdrop_cover_uv(ImVec2(float(texture->width), float(texture->height)), rect);
  dl->AddImage(texture->id, rect.Min, rect.Max, uv.Min, uv.Max, IM_COL32_WHITE);
}

void ensure_backdrop(BackdropTextures& textures, TextureStore* store) {
  // The texture doubles as the "already built" mark. A smoke picture that fails to decode still
  // produces a uniform texture, so the failure does not by itself cause a new decode each time.
  if (textures.backdrop || !store) return;
  const std::optional<RgbaImage> smoke = decode_smoke_backdrop();
  const RgbaImage image = build_smoke_backdrop(smoke ? &*smoke : nullptr);
  textures.backdrop = store->create("ozo-backdrop-smoke", image.width, image.height, image.pixels, Sampling::Linear);
}

std::optional<GlassBackdrop> glass_backdrop(const BackdropTextures& textures, const ImRect& window) {
  if (!textures.backdrop) return std::nullopt;
  const Texture& t = *textures.backdrop;
  // Carries the bare texture id, not the handle, so `textures.backdrop` has to stay alive while
  // the view is in use.
  return GlassBackdrop{.texture = t.id, .size_px = ImVec2(float(t.width), float(t.height)), .rect = window};
}

Result<RgbaImage> decode_custom_bg(std::span<const std::uint8_t> bytes) {
  const bool png = has_prefix(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  const bool jpeg = has_prefix(bytes, {0xFF, 0xD8, 0xFF});
  if (!png && !jpeg) return fail(Error("not a PNG or JPEG picture").context("decode"));
  // Both limits apply: 16384 x 2048 passes the side limit but has twice the allowed pixels.
  auto image = decode_image(bytes, ImageLimits{.max_side = 16384, .max_pixels = kCustomBgMaxPixels});
  if (!image) return fail(std::move(image.error()).context("decode"));
  return image;
}

void custom_bg_frame_step(CustomBackground& record, BackdropTextures& textures, TextureStore* store) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(record.mu);
    generation = record.generation;
  }
  // The backend withdrew the picture: what was shown or being decoded goes.
  if (generation != textures.custom_bg_generation) {
    textures.custom_bg.reset();
    // Dropping the receiver abandons a decode in flight: its result can no longer reach the upload
    // below.
    textures.custom_bg_rx.reset();
    textures.custom_bg_generation = generation;
  }

  if (textures.custom_bg_rx) {
    auto got = textures.custom_bg_rx.try_recv();
    // Returning here also leaves newer bytes in the record, so one decode is awaited at a time.
    if (got.status == RecvStatus::Empty) return;  // still decoding
    textures.custom_bg_rx.reset();
    if (!got.value) {
      std::fprintf(stderr, "custom-bg decode failed: decode: the decoder ended without a picture\n");
    } else if (!*got.value) {
      std::fprintf(stderr, "custom-bg decode failed: %s\n", got.value->error().text().c_str());
    } else if (store) {
      if (TextureHandle t = store->create_levels("ozo-custom-bg", **got.value, Sampling::Linear)) {
        textures.custom_bg = std::move(t);
        std::lock_guard lock(record.mu);
        // The record was unlocked during the upload, so the picture may have been withdrawn
        // meanwhile. Then it is not marked as decoded, and the next call sees the new generation
        // and drops the texture.
        if (record.generation == generation) record.decoded = true;
      }
      // The decoded pixels are released first, so that their memory is already free when it is to
      // be returned.
      got.value.reset();
      return_memory_after_uploads();
    }
  }

  std::optional<std::string> bytes = take_custom_bg_pending(record);
  if (!bytes) return;
  auto [tx, rx] = channel<Result<TextureLevels>>();
  const bool started = spawn_named("ozo-custom-bg-decode", [tx = std::move(tx), bytes = std::move(*bytes)]() mutable {
    auto image = decode_custom_bg({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // The encoded bytes are no longer needed; letting them go here keeps them from adding to the
    // memory the texture levels take.
    bytes = {};
    if (!image) {
      tx.send(fail(std::move(image.error())));
      return;
    }
    // Has to precede make_texture_levels, so that the levels are made from prepared pixels.
    prepare_texture_pixels(image->pixels);
    tx.send(make_texture_levels(std::move(*image), true, false));
  });
  if (!started) {
    std::fprintf(stderr, "custom-bg decode failed: the decode thread could not start\n");
    return;
  }
  // Stored only once the worker has started; otherwise the next frames would poll for a decode
  // that never began.
  textures.custom_bg_rx = std::move(rx);
}

}  // namespace ozo::ui
