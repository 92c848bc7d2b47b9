// The tray's pieces that need no taskbar: the icon made from RGBA pixels,
// its reduction to the notification area's size, and the menu's commands.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status_icon_win.h"
#include "platform/win_text.h"

namespace ozo {
namespace {

// The colour bitmap of an icon read back as unmultiplied RGBA, top row first.
std::vector<std::uint8_t> icon_rgba(HICON icon, int width, int height) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, info.hbmColor, 0, height, bgra.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != height) return {};
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  return bgra;
}

TEST(TrayIconWin, IconKeepsEveryPixelAndItsAlpha) {
  // Not square, rows that differ, partial alpha: a flipped, swapped or
  // premultiplied picture shows up as a mismatch.
  const int w = 5, h = 3;
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgba.insert(rgba.end(), {std::uint8_t(40 * x), std::uint8_t(80 * y), std::uint8_t(200 - 10 * x),
                               std::uint8_t(y == 1 ? 128 : 255)});
  HICON icon = static_cast<HICON>(win::icon_from_rgba(w, h, rgba));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon_rgba(icon, w, h), rgba);
  DestroyIcon(icon);
}

TEST(TrayIconWin, PixelsThatDoNotMatchTheSizeMakeNoIcon) {
  const std::vector<std::uint8_t> rgba(4 * 4 * 4 - 1, 255);
  EXPECT_EQ(win::icon_from_rgba(4, 4, rgba), nullptr);
  EXPECT_EQ(win::icon_from_rgba(0, 0, {}), nullptr);
}

TEST(TrayIconWin, ShrinkAveragesBlocksWeightedByAlpha) {
  // 4×4 to 2×2: each output pixel is one 2×2 block.
  std::vector<std::uint8_t> in(4 * 4 * 4, 0);
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::uint8_t* p = &in[(y * 4 + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  };
  // Top left: one opaque red pixel beside three transparent white ones.
  set(0, 0, 255, 0, 0, 255);
  for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}}) set(x, y, 255, 255, 255, 0);
  // Top right: all opaque green.
  for (auto [x, y] : {std::pair{2, 0}, {3, 0}, {2, 1}, {3, 1}}) set(x, y, 0, 255, 0, 255);
  // Bottom left: black and white at full alpha give grey.
  set(0, 2, 0, 0, 0, 255), set(1, 2, 255, 255, 255, 255), set(0, 3, 0, 0, 0, 255), set(1, 3, 255, 255, 255, 255);
  // Bottom right stays transparent.
  const std::vector<std::uint8_t> out = win::shrink_icon_pixels(4, 4, in, 2);
  const std::vector<std::uint8_t> expected = {255, 0, 0, 64, 0, 255, 0, 255, 128, 128, 128, 255, 0, 0, 0, 0};
  EXPECT_EQ(out, expected);
}

TEST(TrayIconWin, ShrinkLeavesSmallOrOddPicturesAlone) {
  const std::vector<std::uint8_t> square(16 * 16 * 4, 7), wide(32 * 16 * 4, 9);
  EXPECT_EQ(win::shrink_icon_pixels(16, 16, square, 16), square);
  EXPECT_EQ(win::shrink_icon_pixels(16, 16, square, 24), square);
  EXPECT_EQ(win::shrink_icon_pixels(32, 16, wide, 16), wide);
}

TEST(TrayMenuWin, EntriesInOrderWithTheirCommands) {
  const std::vector<StatusMenuEntry> entries = {
      {"Открыть OZO Launcher"}, {{}, true}, {"Свернуть в трей"}, {"Выйти & всё"}};
  HMENU menu = static_cast<HMENU>(win::tray_menu(entries));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  const wchar_t* texts[] = {L"Открыть OZO Launcher", nullptr, L"Свернуть в трей", L"Выйти && всё"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &info));
    EXPECT_EQ(info.wID, win::kTrayFirstCommand + i);
    if (!texts[i]) {
      EXPECT_TRUE(info.fType & MFT_SEPARATOR);
      continue;
    }
    EXPECT_FALSE(info.fType & MFT_SEPARATOR);
    EXPECT_FALSE(info.fState & MFS_DISABLED);
    wchar_t text[64] = {};
    GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(text), texts[i]);
  }
  DestroyMenu(menu);
}

TEST(TrayMenuWin, CommandsMapToTheirItemIdentifiers) {
  const std::vector<std::string> ids = {"open", "", "hide", "exit"};
  struct Case {
    unsigned command;
    std::string id;
  };
  const Case cases[] = {{win::kTrayFirstCommand, "open"},     {win::kTrayFirstCommand + 1, ""},
                        {win::kTrayFirstCommand + 2, "hide"}, {win::kTrayFirstCommand + 3, "exit"},
                        {win::kTrayFirstCommand + 4, ""},     {win::kTrayFirstCommand - 1, ""},
                        {0, ""}};
  for (const Case& c : cases) EXPECT_EQ(win::tray_item_id(ids, c.command), c.id) << c.command;
}

}  // namespace
}  // namespace ozo

#endif  // _WIN32
