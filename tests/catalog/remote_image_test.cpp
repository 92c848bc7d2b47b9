/*
 * Draws small pictures in memory, then checks how they are averaged into border colours, decoded
 * under size limits, and downloaded through RemoteImageCache. The helpers at the top fill, paint
 * and encode the pictures; the fixture serves them from a fake backend. A cache test polls
 * request() until the key leaves Loading, takes the decoded picture once, and then compares
 * statuses, log lines and the requests the backend recorded. Retry times follow a fake clock that
 * the tests advance by hand, while the downloads and the polling run in real time.
 */
#include "catalog/remote_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "launch/stderr_capture.h"
#include "social/counting_repaint.h"
#include "support/fake_backend.h"
#include "support/picture_fixtures.h"
#include "support/wait_for.h"

namespace ozo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::bytes_of;
using test::FakeBackend;
using test::png_of;

// The colour expected wherever no pixel qualifies for an average. It is opaque even when the
// picture itself is fully transparent.
constexpr Rgba8 kFallback{0x14, 0x14, 0x14, 255};

RgbaImage filled_rgba(int w, int h, Rgba8 c) {
  // Widening w before the multiplication keeps the whole product in size_t, so the byte count is
  // not computed in int.
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = c.r;
    img.pixels[i + 1] = c.g;
    img.pixels[i + 2] = c.b;
    img.pixels[i + 3] = c.a;
  }
  return img;
}

void paint(RgbaImage& img, int x0, int y0, int x1, int y1, Rgba8 c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
}

std::string stb_jpeg_of(const RgbaImage& img) {
  std::string out;
  // stb hands the file over in pieces, so the callback has to append rather than assign. It
  // captures nothing because stb takes a plain function pointer; the output string travels through
  // ctx instead. JPEG has no alpha, so the fourth channel of the input is ignored.
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, img.width, img.height, 4, img.pixels.data(), 90);
  return out;
}

TEST(RemoteImageEdges, SegmentsFollowTheBorderClockwise) {
  // 64 x 48: t = 4, sx = 8, sy = 6.
  const Rgba8 red{200, 0, 0, 255}, blue{0, 0, 200, 255}, green{0, 200, 0, 255}, grey{90, 90, 90, 255};
  // Each painted block fills exactly one segment and the rest stays red, so a wrong start corner,
  // direction or thickness changes a colour. The indices run eight to a side: top from 0, right
  // from 8, bottom from 16 and left from 24. The last top segment covers x 56..63, y 0..3, of
  // which grey takes x 60..63, half the pixels: (200 + 90) / 2 = 145 and (0 + 90) / 2 = 45.
  RgbaImage img = filled_rgba(64, 48, red);
  paint(img, 0, 0, 8, 4, blue);     // first top segment: x 0..7, y 0..3
  paint(img, 56, 44, 64, 48, green);  // first bottom segment: x 56..63, y 44..47
  paint(img, 60, 0, 64, 6, grey);   // first right segment: x 60..63, y 0..5
  const EdgeColors e = edge_colors(img);
  EXPECT_EQ(e[0], blue);
  EXPECT_EQ(e[1], red);
  EXPECT_EQ(e[8], grey);
  EXPECT_EQ(e[16], green);
  // The top segment ending at the corner shares the grey block's top rows.
  EXPECT_EQ(e[7], (Rgba8{145, 45, 45, 255}));
  // The left side climbs from the bottom: its first segment is y 42..47.
  EXPECT_EQ(e[24], red);
}

// Both ways to end up without a usable colour: a side of only 3 pixels, even when the other is
// 100, and pixels too faint to count. Alpha 31 is the highest value still skipped; the next test
// shows that 32 counts.
TEST(RemoteImageEdges, SmallOrTransparentPicturesGetTheFallback) {
  struct Case {
    RgbaImage img;
    const char* what;
  } cases[] = {
      {filled_rgba(3, 100, {255, 255, 255, 255}), "3 x 100"},
      {filled_rgba(100, 3, {255, 255, 255, 255}), "100 x 3"},
      {filled_rgba(80, 80, {255, 255, 255, 0}), "transparent"},
      {filled_rgba(80, 80, {255, 255, 255, 31}), "alpha under 32"},
  };
  for (const auto& c : cases) {
    const EdgeColors e = edge_colors(c.img);
    // ASSERT stops at the first wrong colour, which avoids repeating the same message for each
    // edge; c.what names the picture.
    for (const Rgba8& colour : e) ASSERT_EQ(colour, kFallback) << c.what;
  }
}

TEST(RemoteImageEdges, AverageClipsAndSkipsFaintPixels) {
  RgbaImage img = filled_rgba(4, 4, {0, 0, 0, 10});
  // The region asked for below runs past the 4 x 4 picture and is clipped to x and y 2..3, four
  // pixels. Red is (3 * 100 + 1) / 4 = 75, green 153 / 4 = 38 and blue 9 / 4 = 2. The alpha 32
  // pixel weighs as much as an opaque one, and the result is opaque.
  paint(img, 2, 2, 4, 4, {100, 51, 3, 255});
  paint(img, 3, 3, 4, 4, {1, 0, 0, 32});
  // Three bright pixels and one of alpha 32, remainders dropped.
  EXPECT_EQ(average_region_color(img, 2, 2, 10, 10), (Rgba8{75, 38, 2, 255}));
  // These four pixels exist but have alpha 10, so there is nothing to divide by and the fallback
  // comes back. The two regions after this one contain no pixels at all and must end the same way.
  EXPECT_EQ(average_region_color(img, 0, 0, 2, 2), kFallback);
  EXPECT_EQ(average_region_color(img, 5, 5, 3, 3), kFallback);
  EXPECT_EQ(average_region_color(img, 1, 1, 0, 3), kFallback);
}

TEST(RemotePictureDecode, OnlyPngAndJpegBySignature) {
  const RgbaImage img = filled_rgba(8, 6, {10, 200, 30, 255});
  // 8 x 6 is far inside both limits, so the first two decodes depend on the signature and the data
  // alone.
  const ImageLimits limits{.max_side = 16384, .max_pixels = 16'000'000};
  auto png = decode_remote_picture(bytes_of(png_of(img)), limits);
  ASSERT_TRUE(png) << png.error().text();
  EXPECT_EQ(png->width, 8);
  auto jpeg = decode_remote_picture(bytes_of(stb_jpeg_of(img)), limits);
  ASSERT_TRUE(jpeg) << jpeg.error().text();
  EXPECT_EQ(jpeg->height, 6);

  // stb_image would read these; the launcher does not take them.
  std::string bmp = "BM" + std::string(60, '\0');
  const std::string refused[] = {"GIF89a" + std::string(40, '\0'), "RIFF\x10\0\0\0WEBPVP8 ", bmp,
                                 "<!doctype html><html></html>", ""};
  // Even the empty body gets the same message, so the signature check has to cope with input
  // shorter than a signature.
  for (const auto& body : refused) {
    auto r = decode_remote_picture(bytes_of(body), limits);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().text(), "not a PNG or JPEG picture");
  }

  // A header claiming 5000 x 5000 (25 megapixels) is refused before decoding.
  std::string big = png_of(img);
  // 5000 as a big-endian 32-bit number: 0x13 * 256 + 0x88 = 4864 + 136. In a PNG the width starts
  // at byte 16, after the 8-byte signature and the length and type of the IHDR chunk, and the
  // height follows at byte 20. Each side is below max_side, so it is max_pixels that refuses the
  // picture. The checksum of the chunk no longer matches, yet the size is what must be reported.
  const char side[] = {0x00, 0x00, 0x13, char(0x88)};
  big.replace(16, 4, side, 4);
  big.replace(20, 4, side, 4);
  auto r = decode_remote_picture(bytes_of(big), limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "picture too large: 5000x5000");
}

// Asks like a page does, frame after frame, until the key settles.
RemoteImageStatus ask_until_settled(RemoteImageCache& cache, const std::string& url, const std::string& key,
                                    const std::string& family = {}) {
  // Uses the real steady clock, not the fixture's fake one, which stands still unless a test
  // advances it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const RemoteImageStatus s = cache.request(url, key, family);
    // Loading is returned only when the ten seconds have run out, so a stuck download fails the
    // caller's comparison instead of hanging the test run.
    if (s != RemoteImageStatus::Loading || std::chrono::steady_clock::now() > deadline) return s;
    std::this_thread::sleep_for(2ms);
  }
}

// googletest builds a new fixture for each test, so routes, recorded requests and the fake time
// never carry over. The repaint counter and the clock are shared with the cache; tests keep their
// own pointers to read one and advance the other.
struct CacheFixture : testing::Test {
  FakeBackend be;
  std::shared_ptr<test::CountingRepaint> repaint = std::make_shared<test::CountingRepaint>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RemoteImageCache> make(RemoteImageOptions o = {}) { return RemoteImageCache::create(repaint, clock, o); }
  std::string url(const std::string& path) { return be.base_url() + path; }
};

TEST_F(CacheFixture, OneDownloadPerKeyThenDecodedThenReady) {
  RgbaImage img = filled_rgba(16, 16, {255, 0, 0, 255});
  paint(img, 0, 0, 16, 4, {0, 0, 255, 128});
  be.route("GET", "/pic.png", Answer::bytes(200, png_of(img), "image/png"));
  auto cache = make();
  // Two asks in one frame start one download.
  EXPECT_EQ(cache->request(url("/pic.png"), "k"), RemoteImageStatus::Loading);
  EXPECT_EQ(cache->request(url("/pic.png"), "k"), RemoteImageStatus::Loading);
  ASSERT_EQ(ask_until_settled(*cache, url("/pic.png"), "k"), RemoteImageStatus::Decoded);
  // The worker has to ask for a repaint, or an idle window would not look at the cache again. The
  // exact number of asks is left open.
  EXPECT_GE(repaint->requests.load(), 1);

  // Taking the picture hands it over and turns the key from Decoded to Ready. A second take gives
  // nothing, and later requests answer Ready without another download.
  auto picture = cache->take_decoded("k");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->image.width, 16);
  // The top rows have alpha 128, enough to count, and come out as full blue and opaque. The edges
  // are therefore averaged from straight colours, not from the prepared pixels checked below.
  EXPECT_EQ(picture->edges[0], (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(picture->edges[16], (Rgba8{255, 0, 0, 255}));
  // Pixels come prepared for the GUI: a half-transparent blue is lighter
  // than its straight value once premultiplied in linear light.
  EXPECT_EQ(picture->image.pixels[3], 128);
  EXPECT_GT(picture->image.pixels[2], 200);
  EXPECT_EQ(cache->status("k"), RemoteImageStatus::Ready);
  EXPECT_FALSE(cache->take_decoded("k"));
  EXPECT_EQ(cache->request(url("/pic.png"), "k"), RemoteImageStatus::Ready);

  const auto reqs = be.requests_to("/pic.png");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].header("Authorization"));
  EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "ozo-launcher/0.1.36");
  // The whole set is compared, so any header added to picture requests, a cookie for example,
  // fails here until it is listed on purpose.
  EXPECT_EQ(reqs[0].header_names(), (std::set<std::string>{"host", "accept", "user-agent"}));
}

TEST_F(CacheFixture, FailuresAreFinalAndLogged) {
  be.route("GET", "/missing.png", Answer::text(404, "nope"));
  be.route("GET", "/odd.png", Answer::text(599, "odd"));
  be.route("GET", "/page.png", Answer::text(200, "<html>not a picture</html>"));
  be.route("GET", "/huge.png", Answer::bytes(200, std::string(4096, 'x')));
  RemoteImageOptions o;
  // The 4096-byte body of /huge.png is four times this limit, so it fails as a fetch and never
  // reaches the decoder.
  o.max_body_bytes = 1024;
  auto cache = make(o);
  struct Case {
    std::string url, key, line;
  } cases[] = {
      {url("/missing.png"), "a", "remote-image a: fetch failed: HTTP 404 Not Found\n"},
      {url("/odd.png"), "e", "remote-image e: fetch failed: HTTP 599 <unknown status code>\n"},
      {url("/page.png"), "b", "remote-image b: decode failed: not a PNG or JPEG picture\n"},
      {"file:///etc/passwd", "c", "remote-image c: fetch failed: only http and https addresses are fetched\n"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, opened before the first request, so the text must be exactly
    // this key's one line, even after many polls. It is read as soon as Failed is seen, which
    // means the line has to be written before that status becomes visible.
    test::StderrCapture err;
    EXPECT_EQ(ask_until_settled(*cache, c.url, c.key), RemoteImageStatus::Failed) << c.key;
    EXPECT_EQ(err.text(), c.line);
  }
  {
    test::StderrCapture err;
    EXPECT_EQ(ask_until_settled(*cache, url("/huge.png"), "d"), RemoteImageStatus::Failed);
    // Only the start is compared; the wording for an oversized body is not fixed by this test.
    EXPECT_TRUE(err.text().starts_with("remote-image d: fetch failed: ")) << err.text();
  }
  // Much later, still failed and not fetched again.
  clock->advance(std::chrono::hours(2));
  EXPECT_EQ(cache->request(url("/missing.png"), "a"), RemoteImageStatus::Failed);
  // Gives a download started by mistake real time to reach the backend; without the pause the
  // count could be read too early and still be 1.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(be.count("GET", "/missing.png"), 1u);
}

// Hostile pictures from the network, several in a row on the same workers,
// each fail on their own; the pictures after them still decode.
TEST_F(CacheFixture, HostilePicturesFailOneByOneAndTheNextGoodOneDecodes) {
  // The first file breaks inside a Huffman table. The second announces 4000 x 4000 and then
  // carries no picture data; it must get past the size check and fail in the decoder, as the
  // "jpeg: " in the expected text shows.
  const std::string bad_dht = test::jpeg_from_parts({.scan_data = "\x3F", .bad_dht = true});
  const std::string headers_only = test::jpeg_from_parts({.width = 4000, .height = 4000});
  be.route("GET", "/dht.jpg", Answer::bytes(200, bad_dht, "image/jpeg"));
  be.route("GET", "/empty.jpg", Answer::bytes(200, headers_only, "image/jpeg"));
  be.route("GET", "/good.png", Answer::bytes(200, png_of(filled_rgba(8, 8, {9, 8, 7, 255})), "image/png"));
  auto cache = make();
  for (int i = 0; i < 3; ++i) {
    // A failed key is not fetched again, so each round needs a new key to send the same bytes
    // through a worker.
    const std::string key = "dht-" + std::to_string(i);
    test::StderrCapture err;
    EXPECT_EQ(ask_until_settled(*cache, url("/dht.jpg"), key), RemoteImageStatus::Failed) << key;
    // This is libjpeg's own message. Its default handler ends the process on such an error, so
    // getting to the next round also shows that the error comes back as an ordinary result.
    EXPECT_EQ(err.text(), "remote-image " + key + ": decode failed: jpeg: Bogus Huffman table definition\n");
  }
  {
    test::StderrCapture err;
    EXPECT_EQ(ask_until_settled(*cache, url("/empty.jpg"), "empty"), RemoteImageStatus::Failed);
    EXPECT_TRUE(err.text().starts_with("remote-image empty: decode failed: jpeg: ")) << err.text();
  }
  ASSERT_EQ(ask_until_settled(*cache, url("/good.png"), "good"), RemoteImageStatus::Decoded);
  auto picture = cache->take_decoded("good");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->image.width, 8);
}

TEST_F(CacheFixture, AtMostAFewDownloadsAtOnce) {
  // The route handler refers to these locals while the backend lives on in the fixture, so all
  // downloads have to settle before the test body returns.
  std::atomic<int> in_flight{0}, peak{0};
  const std::string png = png_of(filled_rgba(4, 4, {1, 2, 3, 255}));
  be.route(
      "GET", "/slow/",
      [&](const test::RecordedRequest&) {
        const int now = ++in_flight;
        // Raises peak to now unless it is already that high. A failed exchange reloads p: with now
        // = 2 and p = 1, if another thread stores 2 first, p becomes 2 and the loop ends.
        for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
        }
        // Holds each request open long enough for downloads to overlap; instant answers would hide
        // a broken limit.
        std::this_thread::sleep_for(40ms);
        --in_flight;
        return Answer::bytes(200, png, "image/png");
      },
      test::Match::Prefix);
  RemoteImageOptions o;
  o.max_parallel = 2;
  auto cache = make(o);
  for (int i = 0; i < 7; ++i) cache->request(url("/slow/" + std::to_string(i)), "k" + std::to_string(i));
  EXPECT_LE(cache->running(), 2u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(ask_until_settled(*cache, url("/slow/" + std::to_string(i)), "k" + std::to_string(i)),
              RemoteImageStatus::Decoded);
  }
  // One request per key: keys that had to wait for a free place were neither lost nor fetched
  // twice.
  EXPECT_EQ(be.requests().size(), 7u);
  EXPECT_LE(peak.load(), 2);
  // Shows that the handler ran at all. Reaching 2 depends on thread scheduling, so it is not
  // demanded.
  EXPECT_GE(peak.load(), 1);
  // A picture can be Decoded slightly before its worker is counted as finished, so the count is
  // waited for instead of read once.
  test::wait_for([&] { return cache->running() == 0; }, 5s, 1ms);
  EXPECT_EQ(cache->running(), 0u);
}

TEST_F(CacheFixture, ANewVersionDropsTheOlderPicture) {
  const std::string png = png_of(filled_rgba(4, 4, {1, 2, 3, 255}));
  be.route("GET", "/v1.png", Answer::bytes(200, png, "image/png"));
  be.route("GET", "/v2.png", Answer::bytes(200, png, "image/png"));
  auto cache = make();
  // The family is the part of the key that stays the same between versions; it is how the cache
  // finds the older picture to drop.
  ASSERT_EQ(ask_until_settled(*cache, url("/v1.png"), "banner-pd-a-v1", "banner-pd-a"), RemoteImageStatus::Decoded);
  ASSERT_TRUE(cache->take_decoded("banner-pd-a-v1"));
  EXPECT_TRUE(cache->take_dropped().empty());

  ASSERT_EQ(ask_until_settled(*cache, url("/v2.png"), "banner-pd-a-v2", "banner-pd-a"), RemoteImageStatus::Decoded);
  // v1 had already been taken and was Ready, and it is still dropped and reported. Its status is
  // then empty, as for a key never asked for.
  EXPECT_EQ(cache->take_dropped(), std::vector<std::string>{"banner-pd-a-v1"});
  EXPECT_FALSE(cache->status("banner-pd-a-v1"));
  // Another family is left alone.
  ASSERT_EQ(ask_until_settled(*cache, url("/v1.png"), "banner-b-v1", "banner-b"), RemoteImageStatus::Decoded);
  // Reading the list also empties it: v1, reported above, does not appear a second time.
  EXPECT_TRUE(cache->take_dropped().empty());
  EXPECT_EQ(cache->status("banner-pd-a-v2"), RemoteImageStatus::Decoded);
}

TEST_F(CacheFixture, AWorkerThatCannotStartFailsThePictureUntilTheRetryInterval) {
  const std::string png = png_of(filled_rgba(4, 4, {1, 2, 3, 255}));
  be.route("GET", "/p.png", Answer::bytes(200, png, "image/png"));
  std::atomic<bool> refuse{true};
  RemoteImageOptions o;
  o.retry_after = 60s;
  std::atomic<int> spawns{0};
  // Stands in for thread creation. False means no thread was started, and the body must then never
  // run. The thread is detached, so nobody joins it and the body has to keep alive whatever it
  // uses.
  o.spawn = [&](std::string name, std::function<void()> body) {
    ++spawns;
    if (refuse) return false;
    std::thread(std::move(body)).detach();
    return !name.empty();
  };
  ASSERT_TRUE(o.spawn);
  auto cache = make(o);
  // The refusal is known inside request() itself, so the very first answer is Failed, and the
  // refused worker must not stay in the running count.
  EXPECT_EQ(cache->request(url("/p.png"), "k"), RemoteImageStatus::Failed);
  EXPECT_EQ(spawns.load(), 1);
  EXPECT_EQ(cache->running(), 0u);
  // Workers could start again from here, yet at 59 s the answer is still Failed: elapsed time
  // decides, not another try. The next second makes exactly 60 s, so the interval counts as over
  // when it is reached, not only once it is passed.
  refuse = false;
  clock->advance(59s);
  EXPECT_EQ(cache->request(url("/p.png"), "k"), RemoteImageStatus::Failed);
  clock->advance(1s);
  EXPECT_EQ(ask_until_settled(*cache, url("/p.png"), "k"), RemoteImageStatus::Decoded);
  EXPECT_EQ(be.count("GET", "/p.png"), 1u);
}

}  // namespace
}  // namespace ozo
