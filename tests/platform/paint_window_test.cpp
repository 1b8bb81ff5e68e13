// Paint contexts of windows: drawing lands on the device through Qt, clipped to the region
// being repainted, whatever bits 24-31 of the pixels hold.
#include "platform/paint_window.h"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/device_context.h"
#include "tests/platform/draw_support.h"

namespace {

using draw_test::Canvas;

// QImage::pixel gives RGB32 pixels a top byte of FF, so the constant carries it too. It differs
// from the 102030 of the composed picture, so an untouched pixel cannot pass for a copied one.
constexpr QRgb kBackground = 0xFF203040;

TEST(PaintWindow, FinalCopyShowsTheColoursInsideTheUpdateRegionOnly) {
    QImage screen(20, 10, QImage::Format_RGB32);
    screen.fill(kBackground);
    Canvas composed(20, 10, 0x00102030);
    // Bits 24-31 vary and must not matter.
    const TRect left{0, 0, 10, 10};
    FillRect(composed.dc(), &left, CreateSolidBrush(RGB(0xC0, 0xDC, 0xC0)));

    // Counted after `composed` has made its own context, so the later comparison sees just the one
    // from BeginPaint.
    const std::size_t contexts = platform::LiveDCCount();
    PaintWindow window(&screen, QRegion(2, 1, 12, 6));
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(&window, &paint);
    ASSERT_NE(dc, 0u);
    // QRegion takes x, y, width and height, while rcPaint holds exclusive right and bottom edges:
    // 2 + 12 = 14 and 1 + 6 = 7.
    EXPECT_EQ(paint.rcPaint, (TRect{2, 1, 14, 7}));
    EXPECT_EQ(SelectObject(dc, composed.bitmap()), 0u) << "a window context takes no bitmap";
    // The copy covers the whole 20 x 10 picture, so the update region alone can keep the outer
    // pixels at the background.
    EXPECT_TRUE(BitBlt(dc, 0, 0, 20, 10, composed.dc(), 0, 0, SRCCOPY));
    EXPECT_TRUE(EndPaint(&window, &paint));
    EXPECT_EQ(platform::LiveDCCount(), contexts);
    EXPECT_FALSE(MoveToEx(dc, 0, 0, nullptr)) << "the paint context outlived EndPaint";

    struct Case {
        const char* name;
        int x, y;
        QRgb colour;
    };
    // The outside points sit directly beyond the edges: column 1 before 2, column 14 after 13, row
    // 7 after 6.
    const Case cases[] = {
        {"inside, left half", 5, 3, 0xFFC0DCC0},     {"inside, right half", 12, 6, 0xFF102030},
        {"left of the region", 1, 3, kBackground},   {"below the region", 5, 7, kBackground},
        {"right of the region", 14, 3, kBackground},
    };
    for (const Case& c : cases) EXPECT_EQ(screen.pixel(c.x, c.y), c.colour) << c.name;
}

TEST(PaintWindow, TopBitsOfThePixelsDoNotReachTheScreen) {
    // This format stores alpha, so a top byte carried over by the copy would show in the pixel
    // read back.
    QImage screen(4, 1, QImage::Format_ARGB32_Premultiplied);
    screen.fill(kBackground);
    const std::uint32_t tops[] = {0x00000000, 0x01000000, 0x7F000000, 0xFF000000};
    // A bitmap made with different top bytes over one colour.
    std::vector<std::uint32_t> raw(4);
    for (int x = 0; x < 4; ++x) raw[std::size_t(x)] = tops[x] | 0x112233;
    const HBITMAP source = draw_test::BitmapOf(raw, 4, 1);
    const HDC sourceDc = CreateCompatibleDC(0);
    SelectObject(sourceDc, source);

    // An empty region does not clip here: all four pixels are expected to change.
    PaintWindow window(&screen, QRegion());
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(&window, &paint);
    BitBlt(dc, 0, 0, 4, 1, sourceDc, 0, 0, SRCCOPY);
    EndPaint(&window, &paint);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(screen.pixel(x, 0), 0xFF112233u) << "top byte " << std::hex << tops[x];
    // The bitmap is still selected into the context, so the context goes first.
    DeleteDC(sourceDc);
    DeleteObject(source);
}

TEST(PaintWindow, FillLinesTextAndFocusFrameWorkOnAWindow) {
    QImage screen(40, 20, QImage::Format_RGB32);
    screen.fill(kBackground);
    PaintWindow window(&screen, QRegion(0, 0, 40, 20));
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(&window, &paint);
    const TRect cell{0, 0, 10, 10};
    FillRect(dc, &cell, GetStockObject(LTGRAY_BRUSH));
    SelectObject(dc, GetStockObject(WHITE_PEN));
    MoveToEx(dc, 0, 12, nullptr);
    LineTo(dc, 10, 12);
    TextOutA(dc, 20, 2, "1/2", 3);
    const TRect frame{0, 0, 40, 20};
    // Drawn after the fill, so pixel (0, 0) inverts C0C0C0 to 3F3F3F while (1, 0), a gap between
    // dots, keeps the grey.
    DrawFocusRect(dc, &frame);
    EndPaint(&window, &paint);

    EXPECT_EQ(screen.pixel(5, 5), 0xFFC0C0C0u) << "fill";
    EXPECT_EQ(screen.pixel(9, 12), 0xFFFFFFFFu) << "line";
    // LineTo leaves out its end point: the line from 0 to 10 covers columns 0 to 9.
    EXPECT_EQ(screen.pixel(10, 12), kBackground) << "line end point";
    EXPECT_EQ(screen.pixel(0, 0), 0xFF000000u | (0xC0C0C0u ^ 0xFFFFFF)) << "focus frame inverts";
    EXPECT_EQ(screen.pixel(1, 0), 0xFFC0C0C0u) << "focus frame is dotted";
    EXPECT_EQ(screen.pixel(20, 2) & 0xFFFFFF, 0xFFFFFFu) << "text cell's corner is white";
}

}  // namespace
