#include "ui/kit/texture.h"

#include <atomic>
#include <chrono>

#include "core/thread.h"
#include "platform/memory.h"
#include "ui/kit/context.h"

namespace ozo::ui {

namespace {

// About 4 ms of texel copies on a software GL; a page's usual pictures
// (banner, news, media tiles) land within two or three frames.
constexpr std::size_t kUploadBytesPerFrame = 3u * 1024 * 1024;

struct UploadFrame {
  int frame = -1;
  std::size_t used = 0;
  int uploads = 0;
};
UploadFrame g_upload;  // UI thread only

std::atomic<bool> g_trim_running{false};

}  // namespace

void return_memory_after_uploads() {
  if (g_trim_running.exchange(true)) return;
  // Later, and once for a burst of uploads: the walk holds each heap's lock
  // while it runs, which a frame that allocates would wait for.
  const bool started = spawn_named("ozo-mem-return", [] {
    if (sleep_unless_stopping(std::chrono::milliseconds(1500))) return_free_memory();
    g_trim_running = false;
  });
  if (!started) g_trim_running = false;
}

TextureHandle TextureStore::create_levels(std::string_view key, const TextureLevels& levels, Sampling sampling) {
  if (levels.levels.empty()) return nullptr;
  const RgbaImage& base = levels.levels.front();
  TextureHandle inner = create(key, base.width, base.height, base.pixels, sampling);
  if (!inner || (inner->width == levels.width && inner->height == levels.height)) return inner;
  // Same texture, reported at the picture's own size.
  struct Sized {
    TextureHandle inner;
    Texture outer;
  };
  auto sized = std::make_shared<Sized>(Sized{inner, *inner});
  sized->outer.width = levels.width;
  sized->outer.height = levels.height;
  return TextureHandle(sized, &sized->outer);
}

bool take_upload_budget(std::size_t bytes) {
  // Outside a frame (no GUI context) nothing is spread.
  if (!ImGui::GetCurrentContext()) return true;
  if (const int frame = ImGui::GetFrameCount(); frame != g_upload.frame) g_upload = {.frame = frame};
  if (g_upload.uploads > 0 && g_upload.used + bytes > kUploadBytesPerFrame) {
    request_repaint();
    return false;
  }
  ++g_upload.uploads;
  g_upload.used += bytes;
  return true;
}

}  // namespace ozo::ui
