/*
 * Turns PNG or JPEG bytes into unmultiplied 8-bit RGBA, writes PNG, and prepares pixels for use as
 * textures. decode_image picks a decoder by signature; the decoder reads the header, checks the
 * size against the limits, and only then allocates pixels and fills them row by row. A job struct
 * carries the state between library calls, because a fatal error leaves the library by a long jump
 * and surfaces as a step returning false, with its text in the job. The steps must run in order,
 * header before rows, and a local guard releases the library's memory on each return path. The
 * texture functions work on finished pixels and need no decoder state.
 */
#include "core/image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace ozo {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> sig) {
  return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
}

// Big-endian read of four bytes. The casts come before the shifts because a byte promotes to
// signed int, which a shift by 24 could overflow.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Within the caller's limits and the budget of one decode.
bool size_allowed(std::uint64_t w, std::uint64_t h, const ImageLimits& limits) {
  // A negative limit counts as 0. The budget allows 16,777,216 pixels, so 4096x4096 just fits,
  // while 8192x8192 is refused although each side is within the default limit.
  const std::uint64_t max_pixels =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(limits.max_pixels, 0)),
                              kPictureBudgetBytes / 4);
  const auto side = static_cast<std::uint64_t>(std::max(limits.max_side, 0));
  // The product is formed only after both sides are known to fit an int, so it cannot overflow 64
  // bits. A zero side passes here, which is why the decoders test for it themselves.
  return w <= side && h <= side && w * h <= max_pixels;
}

std::unexpected<Error> too_large(std::uint64_t w, std::uint64_t h) {
  return fail("picture too large: " + std::to_string(w) + "x" + std::to_string(h));
}

// ---- PNG and JPEG: both libraries report a fatal error by jumping back
// out of the library. Every jump lands in one of the small steps below,
// which hold nothing with a destructor, so no C++ frame is ever skipped.

struct PngJob {
  png_structp png;
  png_infop info;
  const std::uint8_t* data;
  std::size_t size;
  // Bytes already handed to libpng. It never exceeds `size`, so `size - at` cannot wrap.
  std::size_t at;
  // Times each row must be read: 1 for a plain picture, 7 for an interlaced one.
  int passes;
  char message[256];
};

// libpng requires that an error handler does not return. The text is copied into the job before
// the jump, since it may sit in a stack buffer of the library that the jump discards.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

// Without a handler libpng would print its warnings to stderr.
void png_warning_ignored(png_structp, png_const_charp) {}

void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // Compared with what is left rather than by adding to `at`. png_error does not return, so the
  // copy below runs only when all n bytes exist.
  if (n > job->size - job->at) png_error(png, "file ends early");
  std::memcpy(out, job->data + job->at, n);
  job->at += n;
}

// Reads up to the image data and sets the transforms to 8-bit RGBA.
bool png_step_header(PngJob* job) {
  // A fatal error comes back here with a non-zero value. Each step sets its own jump target,
  // because the target of a step that has returned is no longer valid.
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_structp png = job->png;
  png_set_read_fn(png, job, png_read_memory);
  // Caps the memory for a single chunk, so a small file cannot make a compressed text or profile
  // chunk expand without bound.
  png_set_chunk_malloc_max(png, 8u * 1024 * 1024);
  png_read_info(png, job->info);
  const int colour = png_get_color_type(png, job->info);
  png_set_expand(png);  // palette, low-bit grey and tRNS to 8-bit samples and alpha
  // Scales with rounding instead of dropping the low byte: the sample 0x00FF becomes 1, not 0.
  png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Alpha is added only where neither the colour type nor a tRNS chunk supplies it; otherwise rows
  // would have three bytes a pixel and fail the stride check in decode_png.
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, job->info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  job->passes = png_set_interlace_handling(png);
  // Recomputes the row size for the transforms set above, so it must come after the last of them
  // and before the first row is read.
  png_read_update_info(png, job->info);
  return true;
}

// One row of one pass; an interlaced pass fills its pixels in place.
bool png_step_row(PngJob* job, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  // As the first buffer argument, `row` receives only the pixels of the current pass and keeps
  // those of earlier passes.
  png_read_row(job->png, row, nullptr);
  return true;
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  // The size straight from IHDR, so that a header beyond the limits is
  // reported as such even where libpng's own ceiling would refuse it first.
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    // The 8-byte signature, a 4-byte length and the 4-byte chunk name put the width at offset 16
    // and the height at 20, hence the minimum of 24 bytes.
    const std::uint32_t w = be32(bytes.data() + 16), h = be32(bytes.data() + 20);
    if (!size_allowed(w, h, limits)) return too_large(w, h);
  }
  PngJob job{};
  job.data = bytes.data();
  job.size = bytes.size();
  // The job's address goes in as the error pointer, so the job must stay in place until the read
  // struct is destroyed.
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_fail, png_warning_ignored);
  if (!job.png) return fail("png: out of memory");
  job.info = png_create_info_struct(job.png);
  struct Destroy {
    PngJob& job;
    // Declared after the job, so it runs while the job still exists. It also covers the case where
    // the info struct could not be created.
    ~Destroy() { png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr); }
  } destroy{job};
  if (!job.info) return fail("png: out of memory");
  if (!png_step_header(&job)) return fail(Error(job.message).context("png"));

  const png_uint_32 w = png_get_image_width(job.png, job.info), h = png_get_image_height(job.png, job.info);
  if (w == 0 || h == 0) return fail("png: picture without pixels");
  if (!size_allowed(w, h, limits)) return too_large(w, h);
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  // Each row read writes as many bytes as libpng reports here, so any other value would not match
  // the rows laid out in the pixel buffer.
  if (png_get_rowbytes(job.png, job.info) != stride) return fail("png: unexpected row layout");

  RgbaImage out{static_cast<int>(w), static_cast<int>(h), {}};
  if (job.passes == 1) {
    // Reserved, then filled row by row: memory is only touched for rows
    // that really arrive.
    out.pixels.reserve(stride * h);
    for (png_uint_32 y = 0; y < h; ++y) {
      // Growth stays within the reserved capacity, so nothing is moved and the new row begins at y
      // * stride.
      out.pixels.resize(out.pixels.size() + stride);
      if (!png_step_row(&job, out.pixels.data() + y * stride)) return fail(Error(job.message).context("png"));
    }
  } else {
    // Each pass of an interlaced picture adds pixels to every row.
    out.pixels.resize(stride * h);
    for (int pass = 0; pass < job.passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y)
        if (!png_step_row(&job, out.pixels.data() + y * stride)) return fail(Error(job.message).context("png"));
  }
  return out;
}

// The library keeps pointers to the error manager, the progress monitor and the job itself, so the
// struct must not move while a decode runs; decode_jpeg keeps it on the heap.
struct JpegJob {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int code;  // libjpeg's message code; -1: too many scans
  bool created;
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
  auto* job = static_cast<JpegJob*>(c->client_data);
  (*c->err->format_message)(c, job->message);
  // Kept so that decode_jpeg can tell a size or memory refusal from other failures.
  job->code = c->err->msg_code;
  std::longjmp(job->jump, 1);
}

// Warnings go unreported, except that scan data ending before the picture
// does is an error: the rest would be grey made of bytes never sent.
void jpeg_message(j_common_ptr c, int level) {
  // Warnings arrive as -1, trace messages as 0 or more. Warnings other than the two below let the
  // decode go on.
  if (level >= 0) return;
  if (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER) jpeg_fail(c);
}

void jpeg_progress(j_common_ptr c) {
  if (!c->is_decompressor) return;
  // A small progressive file can hold a great many scans, each costing a pass over the picture.
  // Scan 500 is still read, scan 501 ends the decode.
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number <= kJpegMaxScans) return;
  auto* job = static_cast<JpegJob*>(c->client_data);
  std::snprintf(job->message, sizeof job->message, "more than %d scans", kJpegMaxScans);
  job->code = -1;
  std::longjmp(job->jump, 1);
}

bool jpeg_step_header(JpegJob* job, const std::uint8_t* data, unsigned long size) {
  if (setjmp(job->jump)) return false;
  // Set before the create call, so that a jump out of creation is cleaned up too; destroying the
  // zeroed struct is harmless.
  job->created = true;
  jpeg_create_decompress(&job->cinfo);
  // The memory manager exists only after creation. A picture that would need more than this fails
  // for lack of a backing store, which decode_jpeg reports as too large.
  job->cinfo.mem->max_memory_to_use = kJpegWorkBudgetBytes;
  // Set after creation, which clears the whole struct except `err` and `client_data`.
  job->cinfo.progress = &job->progress;
  jpeg_mem_src(&job->cinfo, data, size);
  jpeg_read_header(&job->cinfo, TRUE);
  return true;
}

// The output colour space must be chosen before this. For a progressive picture all scans are read
// here, so this is where the scan limit takes effect.
bool jpeg_step_start(JpegJob* job) {
  if (setjmp(job->jump)) return false;
  jpeg_start_decompress(&job->cinfo);
  return true;
}

// Decodes the next row into `row`; a CMYK picture goes through `cmyk` (one
// row of four samples a pixel) and is turned into RGB there.
bool jpeg_step_row(JpegJob* job, std::uint8_t* row, std::uint8_t* cmyk) {
  if (setjmp(job->jump)) return false;
  j_decompress_ptr c = &job->cinfo;
  JSAMPROW target = cmyk ? cmyk : row;
  if (jpeg_read_scanlines(c, &target, 1) != 1) {
    std::snprintf(job->message, sizeof job->message, "no row decoded");
    // Zero matches neither special code in decode_jpeg, so the message above is what gets
    // reported.
    job->code = 0;
    return false;
  }
  if (!cmyk) return true;
  // Adobe's files store the inks inverted.
  const bool inverted = c->saw_Adobe_marker;
  for (JDIMENSION x = 0; x < c->output_width; ++x) {
    unsigned ink[4];
    // Here 255 means no ink, for either storage convention.
    for (int k = 0; k < 4; ++k) ink[k] = inverted ? cmyk[x * 4 + k] : 255u - cmyk[x * 4 + k];
    // Black darkens each channel in proportion: a channel of 200 with black at 128 gives 200 * 128
    // / 255 = 100.
    for (int k = 0; k < 3; ++k) row[x * 4 + k] = static_cast<std::uint8_t>(ink[k] * ink[3] / 255u);
    row[x * 4 + 3] = 255;
  }
  return true;
}

void jpeg_step_destroy(JpegJob* job) {
  if (job->created) jpeg_destroy_decompress(&job->cinfo);
  job->created = false;
}

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  auto job = std::make_unique<JpegJob>();
  std::memset(job.get(), 0, sizeof(JpegJob));
  job->cinfo.err = jpeg_std_error(&job->err);
  job->err.error_exit = jpeg_fail;
  job->err.emit_message = jpeg_message;
  job->progress.progress_monitor = jpeg_progress;
  // Creation preserves this pointer and `err`, so even an error raised during creation finds its
  // job.
  job->cinfo.client_data = job.get();
  struct Destroy {
    JpegJob* job;
    ~Destroy() { jpeg_step_destroy(job); }
  } destroy{job.get()};

  auto failed = [&]() -> std::unexpected<Error> {
    // The library's own refusals for size or memory get the same wording as a failed size_allowed
    // check.
    if (job->code == JERR_IMAGE_TOO_BIG || job->code == JERR_NO_BACKING_STORE)
      return too_large(job->cinfo.image_width, job->cinfo.image_height);
    return fail(Error(job->message).context("jpeg"));
  };

  if (!jpeg_step_header(job.get(), bytes.data(), static_cast<unsigned long>(bytes.size()))) return failed();
  jpeg_decompress_struct& c = job->cinfo;
  if (c.image_width == 0 || c.image_height == 0) return fail("jpeg: picture without pixels");
  // Checked before the start step, where the library allocates its working memory.
  if (!size_allowed(c.image_width, c.image_height, limits)) return too_large(c.image_width, c.image_height);
  const bool cmyk = c.num_components == 4;
  if (c.num_components != 1 && c.num_components != 3 && !cmyk)
    return fail(Error(std::to_string(c.num_components) + " colour components").context("jpeg"));
  // The library does not convert CMYK to RGB, so jpeg_step_row does. For the other pictures it
  // writes RGBA itself with alpha 255.
  c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!jpeg_step_start(job.get())) return failed();

  RgbaImage out{static_cast<int>(c.output_width), static_cast<int>(c.output_height), {}};
  const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
  // Reserved, then filled row by row: memory is only touched for rows that
  // really arrive, so a stream that stops early costs little.
  out.pixels.reserve(stride * static_cast<std::size_t>(out.height));
  std::vector<std::uint8_t> cmyk_row(cmyk ? stride : 0);
  // jpeg_read_scanlines advances output_scanline by the row it delivered, and a step that delivers
  // none returns false, so the loop ends either way.
  while (c.output_scanline < c.output_height) {
    const std::size_t at = out.pixels.size();
    out.pixels.resize(at + stride);
    if (!jpeg_step_row(job.get(), out.pixels.data() + at, cmyk ? cmyk_row.data() : nullptr)) return failed();
  }
  return out;
}

}  // namespace

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, ImageLimits limits) {
  if (bytes.empty()) return fail("empty picture");
  // Keeps the cast to unsigned long in decode_jpeg lossless where that type has 32 bits.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("picture file too large");
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return decode_png(bytes, limits);
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return decode_jpeg(bytes, limits);
  return fail("not a PNG or JPEG picture");
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("encode png: bad image size");
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call only measures; the second writes into a buffer of that size and sets `size` to
  // the bytes used.
  if (!png_image_write_get_memory_size(png, size, 0, image.pixels.data(), 0, nullptr))
    return fail(Error(png.message).context("encode png"));
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
    return fail(Error(png.message).context("encode png"));
  out.resize(size);
  return out;
}

namespace {

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Straight channel of a premultiplied one: c x 255 / a, rounded, at most 255.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  // Half of `a` is added to round: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A channel
  // larger than its alpha would exceed 255, hence the cap.
  return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
}

}  // namespace

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

float linear_to_srgb(float c) {
  // Values outside 0..1 are settled first, since pow of a negative base with this exponent is not
  // a number.
  if (c <= 0.0f) return 0.0f;
  if (c >= 1.0f) return 1.0f;
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Built on first use, once even when threads race for it, and then shared read-only. White at
// alpha 128 becomes 188 rather than 128, because the scaling happens in linear light.
const PremultiplyTable& linear_premultiply_table() {
  static const auto table = [] {
    auto t = std::make_unique<PremultiplyTable>();
    std::array<float, 256> lin{};
    for (int c = 0; c < 256; ++c) lin[c] = srgb_to_linear(c / 255.0f);
    for (int a = 0; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) {
        (*t)[a][c] = a == 255 ? std::uint8_t(c) : to_byte(linear_to_srgb(lin[c] * a / 255.0f) * 255.0f);
      }
    }
    return t;
  }();
  return *table;
}

void prepare_texture_pixels(std::span<std::uint8_t> rgba) {
  const auto& table = linear_premultiply_table();
  // An incomplete pixel at the end of the span is left alone.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t a = rgba[i + 3];
    if (a == 255 || a == 0) continue;
    const auto& row = table[a];
    // At alpha 128 a channel of 50 is looked up as 34 and divided back to 68, while 255 goes to
    // 188 and then hits the cap at 255.
    for (int k = 0; k < 3; ++k) rgba[i + k] = unpremultiply(row[rgba[i + k]], a);
  }
}

std::size_t TextureLevels::bytes() const {
  std::size_t n = 0;
  for (const RgbaImage& level : levels) n += level.pixels.size();
  return n;
}

RgbaImage half_level(const RgbaImage& level) {
  const int w = level.width, h = level.height;
  RgbaImage out{std::max(1, w / 2), std::max(1, h / 2), {}};
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    // The clamp matters for a side of 1, where both samples are the same row. With 5 rows the
    // result has 2, made from rows 0 to 3; the last row is not sampled.
    const int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
    for (int x = 0; x < out.width; ++x) {
      const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
      const std::uint8_t* a = &level.pixels[(std::size_t(y0) * w + x0) * 4];
      const std::uint8_t* b = &level.pixels[(std::size_t(y0) * w + x1) * 4];
      const std::uint8_t* c = &level.pixels[(std::size_t(y1) * w + x0) * 4];
      const std::uint8_t* d = &level.pixels[(std::size_t(y1) * w + x1) * 4];
      std::uint8_t* o = &out.pixels[(std::size_t(y) * out.width + x) * 4];
      // Adding 2 rounds the mean to nearest: 10, 11, 11, 11 gives 45 / 4 = 11.
      for (int k = 0; k < 4; ++k) o[k] = static_cast<std::uint8_t>((a[k] + b[k] + c[k] + d[k] + 2) / 4);
    }
  }
  return out;
}

int uniform_block_size(const RgbaImage& image) {
  const int w = image.width, h = image.height;
  if (w <= 0 || h <= 0 || image.pixels.size() < std::size_t(w) * h * 4) return 1;
  const auto* px = reinterpret_cast<const std::uint32_t*>(image.pixels.data());
  // Largest first, so the first size that fits is the answer.
  for (int k : {8, 4, 2}) {
    // At least two whole blocks are needed each way, so an 8x8 picture of one colour gives 4, not
    // 8.
    if (w < 2 * k || h < 2 * k) continue;
    bool uniform = true;
    for (int y = 0; y < h && uniform; ++y) {
      const std::uint32_t* row = px + std::size_t(y) * w;
      // First row of the block that holds y: with k = 4, row 13 is compared with row 12. Partial
      // blocks at the right and bottom edges are checked too.
      const std::uint32_t* top = px + std::size_t(y - y % k) * w;
      for (int x = 0; x < w; ++x) {
        std::uint32_t p, q;
        std::memcpy(&p, row + x, 4);
        std::memcpy(&q, top + (x - x % k), 4);
        if (p != q) {
          uniform = false;
          break;
        }
      }
    }
    if (uniform) return k;
  }
  return 1;
}

TextureLevels make_texture_levels(RgbaImage picture, bool mipmapped, bool blocks_allowed) {
  // Records the picture's own size before it may shrink to one texel per block.
  TextureLevels out{picture.width, picture.height, {}};
  const int k = blocks_allowed ? uniform_block_size(picture) : 1;
  if (k > 1) {
    // Rounded up so that a partial block at the edge keeps its texel: width 18 with k = 4 gives 5,
    // the last one taken from column 16.
    const int w = (picture.width + k - 1) / k, h = (picture.height + k - 1) / k;
    RgbaImage small{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(&small.pixels[(std::size_t(y) * w + x) * 4],
                    &picture.pixels[(std::size_t(y) * k * picture.width + std::size_t(x) * k) * 4], 4);
    picture = std::move(small);
  }
  out.levels.push_back(std::move(picture));
  // A side that reaches 1 stays there while the other goes on halving: 8x2, 4x1, 2x1, 1x1.
  while (mipmapped && (out.levels.back().width > 1 || out.levels.back().height > 1))
    out.levels.push_back(half_level(out.levels.back()));
  return out;
}

}  // namespace ozo
