// Checks the cross-built libraries of the Windows build where they meet the
// system: run under Wine, each case uses one library the way the program does
// (hashes and signatures, HTTP over loopback with compressed bodies, archives
// with UTF-8 names, picture decoding, wide paths, threads).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>
#include <zstd.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <stb_image.h>
#include <stb_image_write.h>

namespace {

// Writes two lowercase digits per byte, high half first, so 0xba becomes "ba". The case matters
// because the result is compared with a lowercase literal.
std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Reads two hex digits per byte, so "3d40" gives 0x3d, 0x40. Testing i + 1 against the size keeps
// an empty string out of the loop and drops an odd last digit. std::stoi throws on a pair that
// does not start with a hex digit.
std::vector<unsigned char> unhex(const std::string& s) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(Crypto, Sha256AndEd25519) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(hex(md, len), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // RFC 8032, test 2: a one-byte message.
  auto key = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  auto sig = unhex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  const unsigned char msg[] = {0x72};
  // Takes the bare 32-byte key (64 hex digits above), with no PEM or DER wrapping.
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  ASSERT_NE(pkey, nullptr);
  // Runs the same check on the good signature and on a copy with one bit flipped, so a verifier
  // that accepts everything fails too. The expected result for the bad copy is exactly 0, a
  // mismatch; a negative value would mean some other error.
  for (bool tamper : {false, true}) {
    auto s = sig;
    if (tamper) s[5] ^= 1;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing. For the same reason the
    // message goes through the one-shot EVP_DigestVerify, not through update and final calls.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, s.data(), s.size(), msg, sizeof msg), tamper ? 0 : 1);
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(pkey);
}

// The write callback for curl. It can run several times for one body, so it appends. It must
// return the full byte count: curl takes any other number as a failed write and aborts the
// transfer.
std::size_t collect(char* p, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

TEST(Http, CurlFetchesOverLoopbackWithCompressedBodies) {
  std::string body(100000, 'x');
  // Breaks up the run of 'x' with a letter at every seventh byte: 'a' at 0, 'h' at 7, 'o' at 14.
  // Lost or shifted pieces then show in the comparison, while the body still compresses well.
  for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);

  std::string zstd_body(ZSTD_compressBound(body.size()), '\0');
  // The buffer starts at zstd's worst-case size and is cut to the length actually written, since
  // the whole string is served as the body.
  zstd_body.resize(ZSTD_compress(zstd_body.data(), zstd_body.size(), body.data(), body.size(), 3));

  httplib::Server server;
  server.Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.Get("/zstd", [&](const httplib::Request&, httplib::Response& res) {
    // The body is already compressed, and this header is what tells curl to unpack it. Both routes
    // must therefore end in the same bytes.
    res.set_header("Content-Encoding", "zstd");
    res.set_content(zstd_body, "application/octet-stream");
  });
  // Binding comes before the thread starts, so the port is known here and can go into the URLs.
  // listen_after_bind blocks, which is why it gets a thread of its own.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  for (const char* path : {"/plain", "/zstd"}) {
    SCOPED_TRACE(path);
    CURL* curl = curl_easy_init();
    std::string got;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Setting this option also turns on curl's own decoding of the response. Without it, got would
    // hold the compressed bytes of /zstd and differ from body.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    // curl reads its numeric options as long through a variadic call, hence the L suffix here and
    // the long status below.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(got, body);
    curl_easy_cleanup(curl);
  }
  // The TLS backend is the one the program's client speaks through.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_NE(std::string(info->ssl_version).find("OpenSSL/3"), std::string::npos) << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_ZSTD);
  EXPECT_TRUE(info->features & CURL_VERSION_LIBZ);
  curl_global_cleanup();

  // stop() makes listen_after_bind return, so it has to come before join(). The handlers hold
  // references to body and zstd_body, which stay alive until the thread has ended.
  server.stop();
  serving.join();
}

// One file of an archive: a UTF-8 path and its whole contents. The same type serves as input for
// the writers and as result of read_archive, so tests compare them field by field.
struct Entry {
  std::string name;
  std::string data;
};

// Packs the entries in memory through libarchive. The output has to fit the fixed 1 MiB buffer.
// The checks are EXPECT and not ASSERT because gtest's ASSERT macros work only in functions that
// return void.
std::vector<unsigned char> write_archive(int format, int filter, const std::vector<Entry>& entries) {
  std::vector<unsigned char> buffer(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format(a, format), ARCHIVE_OK);
  EXPECT_EQ(archive_write_add_filter(a, filter), ARCHIVE_OK) << archive_error_string(a);
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, e.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size must be known before the header is written: tar stores it there, and libarchive
    // accepts no more data for the entry than it announces.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    EXPECT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
    archive_entry_free(entry);
  }
  // Closing flushes the filter and writes the archive's trailer, so used is final only after this
  // call and the buffer is trimmed below it.
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// Unpacks any format and filter that libarchive recognises from the bytes. The loop ends at the
// first header result other than ARCHIVE_OK, whether end of archive or error, so a damaged archive
// gives fewer entries. Callers check the count before they compare.
std::vector<Entry> read_archive(const std::vector<unsigned char>& bytes) {
  std::vector<Entry> out;
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  // Names in tar headers and in ZIPs without the UTF-8 flag are UTF-8 here,
  // not the ANSI code page libarchive assumes on Windows.
  EXPECT_EQ(archive_read_set_options(a, "hdrcharset=UTF-8"), ARCHIVE_OK) << archive_error_string(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    Entry e;
    // The wide name is the one libarchive keeps on Windows; its UTF-8 form
    // came back empty for a flagged ZIP entry.
    const wchar_t* wide = archive_entry_pathname_w(entry);
    if (wide) {
      // The path serves as a converter from wide characters to UTF-8. Copying by iterators works
      // whether u8string() holds char or char8_t.
      auto u8 = std::filesystem::path(wide).u8string();
      e.name.assign(u8.begin(), u8.end());
    }
    char chunk[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, chunk, sizeof chunk)) > 0) e.data.append(chunk, static_cast<std::size_t>(n));
    // Zero is the normal end of an entry's data; a negative value is a read error, which is why n
    // is signed.
    EXPECT_EQ(n, 0) << archive_error_string(a);
    out.push_back(e);
  }
  archive_read_free(a);
  return out;
}

// Archives as other programs write them, built byte by byte: libarchive's
// writers on Windows keep names in the ANSI code page, which cannot hold
// every name, but the program only reads archives.
void put16(std::string& out, unsigned v) {
  // Low byte first, as ZIP requires: 0x0800 is written as 00 08. Bits above the sixteenth are
  // dropped.
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, unsigned long v) {
  // Low half first, so 0x12345678 comes out as 78 56 34 12.
  put16(out, static_cast<unsigned>(v & 0xffff));
  put16(out, static_cast<unsigned>((v >> 16) & 0xffff));
}

// A stored ZIP whose names carry the UTF-8 flag (bit 11), as zip 3 writes them.
std::vector<unsigned char> make_zip(const std::vector<Entry>& entries) {
  // Local headers with their data go straight to out, while the matching directory records gather
  // in central and are appended after the last file.
  std::string out, central;
  for (const auto& e : entries) {
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    // Taken before the local header is appended, because the directory must point at its first
    // byte. With the entries of the test below, the first is at 0 and the second at 30 + 20 + 5000
    // = 5050: header, name in bytes, data.
    unsigned long offset = out.size();
    // The 26 bytes that a local header and a directory record have in common, from the version
    // needed to the extra field's length. Building them once keeps the two copies identical.
    std::string common;
    put16(common, 20);  // version needed
    put16(common, 0x0800);
    put16(common, 0);  // stored
    put16(common, 0);
    // A DOS date is (year - 1980) << 9 | month << 5 | day, here 0 + 32 + 1 = 0x21. A month or day
    // of zero would not be a valid date.
    put16(common, 0x21);  // 1980-01-01
    put32(common, crc);
    // Compressed and uncompressed size, equal because the data is stored.
    put32(common, e.data.size());
    put32(common, e.data.size());
    put16(common, static_cast<unsigned>(e.name.size()));
    put16(common, 0);
    out += std::string("PK\3\4", 4) + common + e.name + e.data;
    central += std::string("PK\1\2", 4);
    put16(central, 20);
    central += common;
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // Must be read before central is appended; the end record gives it as the place where the
  // directory starts.
  unsigned long central_at = out.size();
  // The end record: two disk numbers, the entry count for this disk and in total, the directory's
  // size and offset, and an empty comment.
  out += central + std::string("PK\5\6", 4);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, central.size());
  put32(out, central_at);
  put16(out, 0);
  return {out.begin(), out.end()};
}

// A ustar archive (GNU tar's default for short names), compressed with zstd.
std::vector<unsigned char> make_tar_zst(const std::vector<Entry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    // Each header is one 512-byte block. Starting from zeros leaves the unset fields empty and
    // ends the shorter ones with NUL.
    std::string h(512, '\0');
    // Replaces as many bytes as it inserts, so the block stays 512 long. The name must fit in the
    // 100 bytes before the mode field.
    h.replace(0, e.name.size(), e.name);
    std::snprintf(&h[100], 8, "%07o", 0644);
    std::snprintf(&h[108], 8, "%07o", 0);
    std::snprintf(&h[116], 8, "%07o", 0);
    // Eleven octal digits and a NUL fill the 12-byte field: 5000 is written as 00000011610.
    std::snprintf(&h[124], 12, "%011lo", static_cast<unsigned long>(e.data.size()));
    std::snprintf(&h[136], 12, "%011o", 0);
    h[156] = '0';
    // The literal is split because "\000" would be read as a single octal escape. The eight bytes
    // are the magic with its NUL, then the version "00".
    std::memcpy(&h[257], "ustar\0" "00", 8);
    // The checksum is defined over the header with its own field filled with spaces, so this and
    // the sum come after every other field is set.
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    // Summed as unsigned char: the UTF-8 bytes of a name would count as negative where char is
    // signed.
    for (unsigned char c : h) sum += c;
    // Six digits are enough, as 512 * 255 is below 8^6. They and the NUL take seven bytes; the
    // eighth keeps its space, the usual tar form.
    std::snprintf(&h[148], 8, "%06o", sum);
    // Pads the data to a whole block: 5000 bytes leave 392 in the last one, so 120 zeros follow.
    // The outer remainder turns 512 into 0 when the data is empty or already fits exactly.
    tar += h + e.data + std::string((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar.
  tar += std::string(1024, '\0');
  std::vector<unsigned char> out(ZSTD_compressBound(tar.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), tar.data(), tar.size(), 3));
  return out;
}

TEST(Archives, ZipAndZstdTarWithUtf8NamesAreRead) {
  // The first name mixes Cyrillic with a character outside the 16-bit range, which takes a
  // surrogate pair in Windows wide strings. Both the code page and the UTF-16 conversion are thus
  // put to the test.
  const std::vector<Entry> entries = {
      {"mods/мод-\xF0\x9F\x90\xB8.jar", std::string(5000, 'm')},
      {"config/options.txt", "key=value\n"},
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {{"zip", make_zip(entries)}, {"tar.zst", make_tar_zst(entries)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = read_archive(c.bytes);
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(back[i].name, entries[i].name);
      EXPECT_EQ(back[i].data, entries[i].data);
    }
  }
}

// Sends the entries through write_archive and read_archive, so each filter is tried in both
// directions. The names are plain ASCII because libarchive's writers handle them here.
TEST(Archives, WrittenAndReadWithEveryFilter) {
  const std::vector<Entry> entries = {
      {"natives/lwjgl.dll", std::string(5000, 'n')},
      {"config/options.txt", "key=value\n"},
  };
  struct Case {
    const char* name;
    int format;
    int filter;
  } cases[] = {
      {"tar.zst", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_ZSTD},
      {"tar.bz2", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_BZIP2},
      {"tar.gz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP},
      {"zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = read_archive(write_archive(c.format, c.filter, entries));
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(back[i].name, entries[i].name);
      EXPECT_EQ(back[i].data, entries[i].data);
    }
  }
}

TEST(Compression, ZlibZstdBzip2RoundTrip) {
  std::string text(50000, 'q');
  // The cast wraps at 256, so 255 is followed by 258 - 256 = 2. As 3 and 256 share no factor,
  // every byte value turns up, zero included.
  for (std::size_t i = 0; i < text.size(); i += 3) text[i] = static_cast<char>(i);

  // zlen and blen go in as the room available and come back as the bytes written, so the vector's
  // size is not the compressed length.
  uLongf zlen = compressBound(static_cast<uLong>(text.size()));
  std::vector<unsigned char> z(zlen);
  ASSERT_EQ(compress(z.data(), &zlen, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())), Z_OK);
  std::string back(text.size(), '\0');
  uLongf blen = static_cast<uLongf>(back.size());
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &blen, z.data(), zlen), Z_OK);
  EXPECT_EQ(back, text);

  std::vector<char> s(ZSTD_compressBound(text.size()));
  std::size_t slen = ZSTD_compress(s.data(), s.size(), text.data(), text.size(), 5);
  ASSERT_FALSE(ZSTD_isError(slen));
  std::string back2(text.size(), '\0');
  EXPECT_EQ(ZSTD_decompress(back2.data(), back2.size(), s.data(), slen), text.size());
  EXPECT_EQ(back2, text);

  // bzip2 asks for room of the input plus 1% plus 600 bytes: 50000 + 500 + 600 = 51100 here.
  std::vector<char> b(text.size() + text.size() / 100 + 600);
  unsigned int bl = static_cast<unsigned int>(b.size());
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(b.data(), &bl, text.data(), static_cast<unsigned int>(text.size()), 9, 0, 0), BZ_OK);
  std::string back3(text.size(), '\0');
  unsigned int l3 = static_cast<unsigned int>(back3.size());
  ASSERT_EQ(BZ2_bzBuffToBuffDecompress(back3.data(), &l3, b.data(), bl, 0, 0), BZ_OK);
  EXPECT_EQ(back3, text);
}

// Packed RGB rows, red growing with x and green with y. At 64 by 48 the values reach 252 and 188
// without wrapping, which keeps the gradients smooth; a jump from 255 to 0 would raise the JPEG
// error measured below.
std::vector<unsigned char> test_pixels(int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[static_cast<std::size_t>((y * w + x) * 3)];
      p[0] = static_cast<unsigned char>(x * 4);
      p[1] = static_cast<unsigned char>(y * 4);
      p[2] = 128;
    }
  return px;
}

TEST(Pictures, PngAndJpegDecode) {
  const int w = 64, h = 48;
  auto px = test_pixels(w, h);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second writes the file. A
  // row stride of 0 means rows without padding.
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
  std::vector<unsigned char> png(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, px.data(), 0, nullptr));
  png_image_free(&image);

  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&in, png.data(), size)) << in.message;
  EXPECT_EQ(in.width, static_cast<png_uint_32>(w));
  // The format is set after the header is read, since that call fills it in from the file, and
  // before PNG_IMAGE_SIZE, which depends on it.
  in.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> decoded(PNG_IMAGE_SIZE(in));
  ASSERT_TRUE(png_image_finish_read(&in, nullptr, decoded.data(), 0, nullptr)) << in.message;
  EXPECT_EQ(decoded, px);

  // A cut PNG is an error, not a crash.
  png_image cut{};
  cut.version = PNG_IMAGE_VERSION;
  // Half a file may still have a readable header, so either stage is allowed to refuse it. Only a
  // complete decode counts as a failure.
  if (png_image_begin_read_from_memory(&cut, png.data(), size / 2)) {
    std::vector<unsigned char> buf(PNG_IMAGE_SIZE(cut));
    cut.format = PNG_FORMAT_RGB;
    EXPECT_FALSE(png_image_finish_read(&cut, nullptr, buf.data(), 0, nullptr));
  }
  png_image_free(&cut);

  tjhandle enc = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // With a null pointer and zero size, TurboJPEG allocates the output itself, so it must be
  // released with tjFree. Quality 95 without colour subsampling keeps the loss small enough for
  // the limit below.
  ASSERT_EQ(tjCompress2(enc, px.data(), w, 0, h, TJPF_RGB, &jpeg, &jpeg_size, TJSAMP_444, 95, 0), 0) << tjGetErrorStr2(enc);
  tjDestroy(enc);
  tjhandle dec = tjInitDecompress();
  int jw = 0, jh = 0, sub = 0, space = 0;
  ASSERT_EQ(tjDecompressHeader3(dec, jpeg, jpeg_size, &jw, &jh, &sub, &space), 0);
  EXPECT_EQ(jw, w);
  EXPECT_EQ(jh, h);
  std::vector<unsigned char> out(static_cast<std::size_t>(w * h * 3));
  ASSERT_EQ(tjDecompress2(dec, jpeg, jpeg_size, out.data(), w, 0, h, TJPF_RGB, 0), 0) << tjGetErrorStr2(dec);
  int worst = 0;
  // JPEG is lossy, so the largest difference in a single channel is checked and not equality. The
  // subtraction is done in int and can go below zero.
  for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - px[i]));
  EXPECT_LT(worst, 12);
  // libjpeg treats a stream that ends early as a warning and can fill in the rest; the flag makes
  // the decoder stop there instead.
  EXPECT_NE(tjDecompress2(dec, jpeg, jpeg_size / 3, out.data(), w, 0, h, TJPF_RGB, TJFLAG_STOPONWARNING), 0);
  tjDestroy(dec);
  tjFree(jpeg);

  // Our own build-time pictures go through stb.
  std::vector<unsigned char> stb_png;
  ASSERT_TRUE(stbi_write_png_to_func(
      [](void* ctx, void* data, int n) {
        // stb hands over the file in pieces through this callback, so each is added at the end of
        // the vector passed as context.
        auto* out = static_cast<std::vector<unsigned char>*>(ctx);
        out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + n);
      },
      &stb_png, w, h, 3, px.data(), w * 3));
  int sw = 0, sh = 0, sc = 0;
  unsigned char* back = stbi_load_from_memory(stb_png.data(), static_cast<int>(stb_png.size()), &sw, &sh, &sc, 3);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, px.data(), px.size()), 0);
  stbi_image_free(back);
}

TEST(Gui, ImGuiBuildsItsAtlasAndFrameWithoutAWindow) {
  EXPECT_NE(std::string(glfwGetVersionString()).find("3.3"), std::string::npos);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(320, 200);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Asking for the pixels builds the font atlas. That has to happen before NewFrame, which also
  // needs the display size set above, normally the job of a window backend.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  EXPECT_GT(w, 0);
  ImGui::NewFrame();
  ImGui::Text("Привет");
  ImGui::Render();
  // Vertices in the draw data show that the text was laid out, with no GPU or window involved.
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGui::DestroyContext();
}

TEST(System, WidePathsAndThreads) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / fs::path(u8"ozo-проба-\U0001F438");
  // Clears what an interrupted run may have left; create_directories returns false for a directory
  // that already exists, and the assertion would fail.
  fs::remove_all(dir);
  ASSERT_TRUE(fs::create_directories(dir));
  fs::path file = dir / fs::path(u8"файл.txt");
  {
    // The inner scope closes the stream, so the text is on disk before the threads open the file.
    std::ofstream out(file, std::ios::binary);
    out << "данные";
  }
  // Four threads may add to it at once, hence the atomic. Each opens the file by its wide path and
  // counts only an exact match of the contents.
  std::atomic<int> seen{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      std::ifstream in(file, std::ios::binary);
      std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (s == "данные") ++seen;
    });
  // Joined before the count is read and before the directory is removed, since the threads use
  // file and seen by reference.
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.load(), 4);
  EXPECT_TRUE(fs::path(u8"файл.txt").u8string() == file.filename().u8string());
  fs::remove_all(dir);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
