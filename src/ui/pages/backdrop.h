// The picture behind the main window: the embedded smoke picture shrunk to
// 480 x 270, darkened and blurred very strongly, stretched over the window,
// and the same texture behind every glass panel. Also the window's half of
// the custom background: bytes the fetch left in the record are decoded on
// a worker and uploaded here as "ozo-custom-bg" (nothing draws it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_records.h"
#include "core/channel.h"
#include "core/error.h"
#include "core/image.h"
#include "ui/kit/painters.h"
#include "ui/kit/texture.h"

namespace ozo::ui {

// The decoded smoke picture; none when it cannot be decoded (the backdrop is
// then uniform). Decoded afresh on each call and kept by nobody: its 6 MiB
// of pixels are only needed while the backdrop is built.
std::optional<RgbaImage> decode_smoke_backdrop();

// 480 x 270 opaque pixels: `smoke` sampled without filtering (stretched, not
// cropped), each colour byte x 0.45 truncated. Without a picture every
// pixel is #05070C.
RgbaImage sample_smoke_backdrop(const RgbaImage* smoke);

// The sampled backdrop box-blurred (radius 28, 3 passes).
RgbaImage build_smoke_backdrop(const RgbaImage* smoke);

// The uv rectangle that makes a texture of `texture_px` cover `rect`
// completely, keeping its aspect and cutting the overflow equally on both
// sides (a zero height counts as 1).
ImRect backdrop_cover_uv(ImVec2 texture_px, const ImRect& rect);

// Fills `rect` with #05070C, then the texture over it (when it has a size).
void paint_backdrop_cover(ImDrawList* dl, const ImRect& rect, const TextureHandle& texture);

// What the window keeps of the backdrop and the custom background.
struct BackdropTextures {
  TextureHandle backdrop;  // "ozo-backdrop-smoke", built once
  TextureHandle custom_bg;  // "ozo-custom-bg"
  // The decode in flight and the record generation it belongs to.
  Receiver<Result<TextureLevels>> custom_bg_rx;  // decoded and levelled on its worker
  std::uint64_t custom_bg_generation = 0;
};

// Builds and uploads the backdrop texture the first time (no store: none).
void ensure_backdrop(BackdropTextures& textures, TextureStore* store);

// The glass panels' view of the backdrop over `window`; none without one.
std::optional<GlassBackdrop> glass_backdrop(const BackdropTextures& textures, const ImRect& window);

// PNG or JPEG by signature, at most kCustomBgMaxPixels, checked before any
// pixel is decoded. Errors read "decode: {why}".
Result<RgbaImage> decode_custom_bg(std::span<const std::uint8_t> bytes);

// Once per main-window frame, before the backdrop: drops the texture the
// backend withdrew, uploads a finished decode, and hands newly arrived bytes
// to a decode worker ("ozo-custom-bg-decode"). Never decodes here.
void custom_bg_frame_step(CustomBackground& record, BackdropTextures& textures, TextureStore* store);

inline constexpr int kBackdropWidth = 480;
inline constexpr int kBackdropHeight = 270;
inline constexpr int kBackdropBlurRadius = 28;
inline constexpr unsigned kBackdropBlurPasses = 3;
inline constexpr Color32 kBackdropGround = Color32::hex(0x05070C);
inline constexpr std::int64_t kCustomBgMaxPixels = 16ll * 1024 * 1024;

}  // namespace ozo::ui
