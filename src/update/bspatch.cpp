/*
 * Rebuilds a new file from an old one and a BSDIFF40 patch, entirely in memory. read_bsdiff_header
 * checks the fixed header and the block lengths; apply_bsdiff then opens three bzip2 streams over
 * the body: control, difference and extra. Each control entry says how many difference bytes to
 * add to old bytes, how many extra bytes to copy, and how far to move in the old file. Failures
 * come back as a Result, and the output is returned only after all three streams have ended
 * cleanly.
 */
#include "update/bspatch.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace ozo {

namespace {

constexpr std::string_view kMagic = "BSDIFF40";
constexpr std::size_t kHeaderSize = 32;

// Sign-magnitude little-endian, as bsdiff writes it.
std::int64_t read_offset(const unsigned char* p) {
  // The highest bit of p[7] is the sign, the other 63 bits the magnitude: 05 00 00 00 00 00 00 80
  // reads as -5. With that bit cleared the magnitude is at most 2^63 - 1, so the negation cannot
  // overflow.
  std::uint64_t magnitude = 0;
  for (int i = 7; i >= 0; --i) magnitude = (magnitude << 8) | p[i];
  bool negative = (magnitude >> 63) != 0;
  magnitude &= ~(std::uint64_t{1} << 63);
  auto v = static_cast<std::int64_t>(magnitude);
  return negative ? -v : v;
}

// Pulls exact byte counts out of one bzip2 stream held in memory.
class BzReader {
 public:
  BzReader(std::string_view block, const char* name) : rest_(block), name_(name) {
    std::memset(&strm_, 0, sizeof strm_);
    // A constructor cannot return a Result, so a failed init is remembered and reported by the
    // first read or finish.
    ok_ = BZ2_bzDecompressInit(&strm_, 0, 0) == BZ_OK;
  }
  ~BzReader() {
    if (ok_) BZ2_bzDecompressEnd(&strm_);
  }
  // The reader owns the decompressor's state; a copy would release it twice.
  BzReader(const BzReader&) = delete;
  BzReader& operator=(const BzReader&) = delete;

  Result<void> read(char* dst, std::size_t n) {
    if (!ok_) return fail(std::string(name_) + " block: bzip2 init failed");
    while (n > 0) {
      if (ended_) return fail(std::string(name_) + " block: bzip2 stream ended early");
      feed();
      // bzip2 counts in unsigned int, so a larger request is served over several rounds.
      unsigned want = static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX));
      strm_.next_out = dst;
      strm_.avail_out = want;
      int rc = BZ2_bzDecompress(&strm_);
      std::size_t got = want - strm_.avail_out;
      dst += got;
      n -= got;
      // The end may arrive together with the last bytes wanted. Then n is 0 and the read succeeds;
      // if bytes are still missing, the next round fails.
      if (rc == BZ_STREAM_END) {
        ended_ = true;
      } else if (rc != BZ_OK) {
        return fail(std::string(name_) + " block: corrupt bzip2 data (" + std::to_string(rc) + ")");
      } else if (got == 0 && strm_.avail_in == 0 && rest_.empty()) {
        // No output, no input left and no end marker: without this exit the loop would never
        // finish.
        return fail(std::string(name_) + " block: truncated bzip2 data");
      }
    }
    return {};
  }

  // The stream must end here; reaching its end also checks its CRC.
  Result<void> finish() {
    if (!ok_) return fail(std::string(name_) + " block: bzip2 init failed");
    char extra;
    while (!ended_) {
      feed();
      // Room for one byte is offered as a probe: a stream that is used up reaches its end without
      // filling it. The byte is tested before the return code, so surplus data is refused even if
      // the end comes in the same call.
      strm_.next_out = &extra;
      strm_.avail_out = 1;
      int rc = BZ2_bzDecompress(&strm_);
      if (strm_.avail_out == 0) return fail(std::string(name_) + " block: more data than the control block uses");
      if (rc == BZ_STREAM_END) {
        ended_ = true;
      } else if (rc != BZ_OK) {
        return fail(std::string(name_) + " block: corrupt bzip2 data (" + std::to_string(rc) + ")");
      } else if (strm_.avail_in == 0 && rest_.empty()) {
        return fail(std::string(name_) + " block: truncated bzip2 data");
      }
    }
    return {};
  }

 private:
  void feed() {
    // Input is replaced only once bzip2 has consumed the previous piece; otherwise the unread
    // bytes would be lost.
    if (strm_.avail_in != 0 || rest_.empty()) return;
    std::size_t take = std::min<std::size_t>(rest_.size(), UINT_MAX);
    // The bzlib interface takes a non-const pointer but does not write to its input.
    strm_.next_in = const_cast<char*>(rest_.data());
    strm_.avail_in = static_cast<unsigned>(take);
    rest_.remove_prefix(take);
  }

  bz_stream strm_;
  // Input not yet handed to strm_. It is a view, so the patch must outlive the reader.
  std::string_view rest_;
  const char* name_;
  bool ok_ = false;
  bool ended_ = false;
};

// Appends `n` bytes of `in` to `out` in pieces, so the output grows only by
// what the stream really delivers: a control entry that promises more than
// the stream holds fails before it costs memory.
Result<void> append_from(BzReader& in, std::string& out, std::size_t n) {
  char piece[65536];
  while (n > 0) {
    // For n = 150000 the pieces are 65536, 65536 and 18928 bytes. When a read fails, the pieces
    // already appended stay in `out`.
    std::size_t take = std::min(n, sizeof piece);
    if (auto r = in.read(piece, take); !r) return r;
    out.append(piece, take);
    n -= take;
  }
  return {};
}

}  // namespace

Result<BsdiffHeader> read_bsdiff_header(std::string_view patch, std::uint64_t max_new_size) {
  if (patch.size() < kHeaderSize) return fail("patch shorter than its 32-byte header");
  if (patch.substr(0, kMagic.size()) != kMagic) return fail("bad magic (not BSDIFF40)");
  const auto* p = reinterpret_cast<const unsigned char*>(patch.data());
  std::int64_t ctrl = read_offset(p + 8);
  std::int64_t diff = read_offset(p + 16);
  std::int64_t size = read_offset(p + 24);
  if (ctrl < 0 || diff < 0 || size < 0) return fail("negative length in header");
  BsdiffHeader h{static_cast<std::uint64_t>(ctrl), static_cast<std::uint64_t>(diff),
                 static_cast<std::uint64_t>(size)};
  std::uint64_t body = patch.size() - kHeaderSize;
  // Subtracting after the first test avoids a sum that could overflow. With a body of 100 bytes
  // and a control block of 40, a difference block of 70 is refused because only 60 remain. What is
  // left after both is the extra block.
  if (h.ctrl_len > body || h.diff_len > body - h.ctrl_len) return fail("block lengths exceed the patch size");
  if (h.new_size > max_new_size)
    return fail("new size " + std::to_string(h.new_size) + " exceeds the limit of " + std::to_string(max_new_size));
  return h;
}

Result<std::string> apply_bsdiff(std::string_view old, std::string_view patch, const BsdiffHeader& h,
                                 std::uint64_t reserve_hint) {
  // Expects the header read from this same patch: substr throws if the patch is shorter than the
  // header.
  std::string_view body = patch.substr(kHeaderSize);
  if (h.ctrl_len > body.size() || h.diff_len > body.size() - h.ctrl_len) return fail("header does not match the patch");
  BzReader ctrl_in(body.substr(0, h.ctrl_len), "control");
  BzReader diff_in(body.substr(h.ctrl_len, h.diff_len), "difference");
  BzReader extra_in(body.substr(h.ctrl_len + h.diff_len), "extra");

  const auto new_size = static_cast<std::int64_t>(h.new_size);
  const auto old_size = static_cast<std::int64_t>(old.size());
  std::string out;
  try {
    try {
      out.reserve(static_cast<std::size_t>(std::min(h.new_size, reserve_hint)));
    } catch (const std::bad_alloc&) {
      // Only a hint: the output still grows as the patch delivers bytes.
    }
    std::int64_t newpos = 0;
    std::int64_t oldpos = 0;
    // At the start of each round `out` holds exactly newpos bytes. An entry with two zero lengths
    // makes no progress here but still uses 24 control bytes, so the loop ends with the control
    // stream at the latest. For an empty new file no entry is read.
    while (newpos < new_size) {
      unsigned char raw[24];
      if (auto r = ctrl_in.read(reinterpret_cast<char*>(raw), sizeof raw); !r) return fail(r.error());
      std::int64_t add_len = read_offset(raw);
      std::int64_t copy_len = read_offset(raw + 8);
      std::int64_t seek = read_offset(raw + 16);
      if (add_len < 0 || copy_len < 0) return fail("negative length in control entry");
      if (add_len > new_size - newpos) return fail("control entry runs past the end of the new file");

      // The raw difference bytes go in first; the old bytes are added to them in place below.
      if (auto r = append_from(diff_in, out, static_cast<std::size_t>(add_len)); !r) return fail(r.error());
      std::int64_t old_end;
      if (__builtin_add_overflow(oldpos, add_len, &old_end)) return fail("control entry seeks out of range");
      // Only the part of [oldpos, old_end) that lies inside the old file adds.
      std::int64_t from = std::max<std::int64_t>(oldpos, 0);
      // With oldpos -3, add_len 10 and an old file of 100 bytes, old_end is 7: old[0] to old[6]
      // are added to the last seven new bytes, and the first three keep their difference values.
      std::int64_t to = std::min(old_end, old_size);
      // The addition wraps within a byte, as the format needs: 0xFF plus 0x10 gives 0x0F.
      for (std::int64_t o = from; o < to; ++o)
        out[static_cast<std::size_t>(newpos + (o - oldpos))] += old[static_cast<std::size_t>(o)];
      newpos += add_len;
      oldpos = old_end;

      if (copy_len > new_size - newpos) return fail("control entry runs past the end of the new file");
      if (auto r = append_from(extra_in, out, static_cast<std::size_t>(copy_len)); !r) return fail(r.error());
      newpos += copy_len;
      // The seek counts from the end of the added range and may be negative. Copied extra bytes do
      // not move oldpos.
      if (__builtin_add_overflow(oldpos, seek, &oldpos)) return fail("control entry seeks out of range");
    }
    // Reaching the new size is not enough: leftover data or a bad checksum in one of the streams
    // still rejects the result.
    for (BzReader* in : {&ctrl_in, &diff_in, &extra_in}) {
      if (auto r = in->finish(); !r) return fail(r.error());
    }
  } catch (const std::bad_alloc&) {
    return fail("cannot allocate " + std::to_string(h.new_size) + " bytes for the new file");
  } catch (const std::length_error&) {
    // std::string throws length_error, not bad_alloc, when a size exceeds its max_size().
    return fail("cannot allocate " + std::to_string(h.new_size) + " bytes for the new file");
  }
  return out;
}

}  // namespace ozo
