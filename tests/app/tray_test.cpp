/*
 * Checks the tray's picture and its menu listener without a bus, a display or a second thread. The
 * icon tests compare pixels: the embedded picture against its own decoding, and the drawn icon
 * against sampled points. The listener tests queue menu identifiers in a channel, close it, and
 * run the listener on the test's own thread. Closing the channel first is what lets that call
 * return when no exit event is queued; the commands are read from a second channel afterwards.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "social/counting_repaint.h"
#include "ui/kit/embedded.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the icon ----

// The tray shows the embedded icon picture; bytes that are no picture give
// the drawn one.
TEST(TrayIcon, TheEmbeddedIconPictureWithTheDrawnOneAsFallback) {
  const auto png = embedded::ozo_window_icon_bytes();
  auto want = decode_image(png);
  ASSERT_TRUE(want) << want.error().text();
  const RgbaImage icon = tray_icon_image(png);
  EXPECT_EQ(icon.width, want->width);
  EXPECT_EQ(icon.height, want->height);
  EXPECT_EQ(icon.pixels, want->pixels);
  EXPECT_GT(icon.width, kTrayIconSize) << "the picture, not the drawn fallback";

  const std::string junk = "not a picture";
  // Three kinds of unusable bytes: none, plain text, and the first half of the real picture, which
  // starts like a valid image but is cut off.
  for (std::span<const unsigned char> bytes :
       {std::span<const unsigned char>(), std::span(reinterpret_cast<const unsigned char*>(junk.data()), junk.size()),
        png.first(png.size() / 2)}) {
    const RgbaImage fallback = tray_icon_image(bytes);
    EXPECT_EQ(fallback.width, kTrayIconSize);
    EXPECT_EQ(fallback.height, kTrayIconSize);
    EXPECT_EQ(fallback.pixels, tray_icon_pixels());
  }
}

TEST(TrayIcon, GreenRoundedBodyWithTheInitialAndATransparentEdge) {
  const auto px = tray_icon_pixels();
  ASSERT_EQ(px.size(), 32u * 32u * 4u);
  auto at = [&](int x, int y) {
    // Four bytes per pixel, row by row: (1, 5) starts at (5 * 32 + 1) * 4 = 644. The values are
    // returned as int so that a failure prints numbers rather than characters.
    const std::uint8_t* p = &px[(y * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<int, 4> green{0x83, 0xB6, 0x5C, 255}, black{0x0A, 0x0A, 0x0A, 255}, clear{0, 0, 0, 0};
  struct Case {
    int x, y;
    std::array<int, 4> colour;
  };
  // The points sit on either side of each edge. (1, 1) clear with (1, 5) green shows a rounded
  // corner, and (31, 15) and (15, 31) show an empty last column and row. (15, 15) is green between
  // black (9, 15) and (21, 15), so the mark is hollow.
  const Case cases[] = {
      {0, 0, clear},   {1, 1, clear},   {1, 5, green},  {5, 0, green},  {15, 2, green}, {30, 15, green},
      {31, 15, clear}, {15, 31, clear}, {29, 29, green}, {30, 30, clear}, {30, 5, green}, {26, 1, green},
      {30, 1, clear},  {9, 15, black},  {21, 15, black}, {15, 8, black},  {15, 23, black}, {15, 15, green},
      {8, 15, green},  {22, 15, green},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.x, c.y), c.colour) << c.x << "," << c.y;
  // The mark stays inside rows 8..23 and columns 9..21.
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The samples above prove that the mark reaches these limits; this scan proves that it never
      // passes them.
      if (at(x, y) == black) {
        EXPECT_TRUE(y >= 8 && y <= 23 && x >= 9 && x <= 21) << x << "," << y;
      }
    }
  }
}

// ---- the listener ----

struct ListenerRun {
  std::vector<std::string> calls;
  std::vector<TrayCommand> commands;
  int repaints = 0;
};

// Feeds the events through one listener run and collects its effects. The actions write into out
// by reference, which is sound because the listener has returned before out does.
ListenerRun run_listener(const std::vector<std::string>& events) {
  ListenerRun out;
  auto [etx, erx] = channel<std::string>();
  auto [tx, rx] = channel<TrayCommand>();
  auto repaint = std::make_shared<test::CountingRepaint>();
  for (const auto& e : events) etx.send(e);
  etx.reset();  // the channel ends after these events
  TrayActions actions{
      .open_window = [&] { out.calls.push_back("open"); },
      .hide_window = [&] { out.calls.push_back("hide"); },
      .exit_process = [&] { out.calls.push_back("exit"); },
  };
  tray_listener_thread(std::move(erx), {"id-open", "id-hide", "id-exit"}, tx, repaint, actions);
  // Nothing is sent any more at this point, so an empty receive means that all commands were
  // taken.
  for (auto c = rx.try_recv(); c.has_value(); c = rx.try_recv()) out.commands.push_back(*c.value);
  out.repaints = repaint->requests;
  return out;
}

TEST(TrayListener, MenuChoicesActOnTheWindowFirstThenTellTheApp) {
  struct Case {
    std::vector<std::string> events;
    std::vector<std::string> calls;
    std::vector<TrayCommand> commands;
  };
  const Case cases[] = {
      {{"id-hide"}, {"hide"}, {TrayCommand::Hide}},
      {{"id-open"}, {"open"}, {TrayCommand::Open}},
      {{"id-open", "id-open"}, {"open", "open"}, {TrayCommand::Open, TrayCommand::Open}},
      {{"id-hide", "id-open"}, {"hide", "open"}, {TrayCommand::Hide, TrayCommand::Open}},
      // Unknown identifiers (and the separator, which has none) are ignored.
      {{"", "id-other", "id-open-x", "id-hide"}, {"hide"}, {TrayCommand::Hide}},
      // Exit tells the App nothing and ends the listener.
      {{"id-open", "id-exit", "id-hide"}, {"open", "exit"}, {TrayCommand::Open}},
  };
  for (const auto& c : cases) {
    auto run = run_listener(c.events);
    EXPECT_EQ(run.calls, c.calls) << ::testing::PrintToString(c.events);
    EXPECT_EQ(run.commands, c.commands) << ::testing::PrintToString(c.events);
    // One repaint goes with each command, so exit and unknown identifiers request none: "id-open",
    // "id-exit", "id-hide" gives one command and one repaint.
    EXPECT_EQ(run.repaints, static_cast<int>(c.commands.size())) << ::testing::PrintToString(c.events);
  }
}

TEST(TrayListener, AGoneAppDoesNotStopTheWindowActions) {
  auto [etx, erx] = channel<std::string>();
  auto [tx, rx] = channel<TrayCommand>();
  // Dropping the receiver before the run makes each command undeliverable.
  rx.reset();
  int hides = 0;
  etx.send("h");
  etx.send("h");
  etx.reset();
  tray_listener_thread(std::move(erx), {"o", "h", "x"}, tx, nullptr,
                       {.open_window = [] {}, .hide_window = [&] { ++hides; }, .exit_process = [] {}});
  // The second hide is the proof: the first already met the closed channel, and the listener went
  // on. The repaint handle is null here as well.
  EXPECT_EQ(hides, 2);
}

}  // namespace
}  // namespace ozo
