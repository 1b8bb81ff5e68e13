// The paint without a widget: the tiles a view covers, the order of the hook calls, and the
// composed picture on a stand-in screen.
#include "mapcanvas/map_paint.h"

#include <gtest/gtest.h>

#include "mapcanvas/tile_hooks.h"
#include "platform/device_context.h"
#include "tests/mapcanvas/canvas_support.h"
#include "tests/platform/draw_support.h"

namespace {

using canvas_test::ExpectClientPixels;
using canvas_test::MapPixelValue;
using canvas_test::RecordingSource;
using canvas_test::Screen;

constexpr std::uint32_t kGrey = 0xC0C0C0, kWhite = 0xFFFFFF, kBlack = 0x000000, kPlaceholder = 0xC0DCC0;

// The touch calls then the get calls the paint must make for a rectangle of tiles.
std::vector<std::string> ExpectedCalls(int firstCol, int lastCol, int firstRow, int lastRow) {
    std::vector<std::string> calls;
    for (const char* kind : {"T", "G"})
        for (int row = firstRow; row <= lastRow; ++row)
            for (int col = firstCol; col <= lastCol; ++col)
                calls.push_back(std::string(kind) + " " + std::to_string(col) + "," + std::to_string(row));
    return calls;
}

TEST(MapPaint, CoversTheTilesOfTheViewTouchingAllBeforeAskingForAny) {
    struct Case {
        const char* name;
        TPoint origin;
        std::int32_t width, height;
        MapCanvas::TViewGeometry geometry;
        int firstCol, lastCol, firstRow, lastRow;  // lastCol < firstCol: no tile at all
    };
    // BlockX, BlockY, BlockWidth, BlockHeight, OffsetX, OffsetY, ColCount, RowCount, FirstCol, FirstRow
    const Case cases[] = {
        {"aligned view: loops include the column and row past the block",
         {0, 0},
         616,
         430,
         {0, 0, 768, 512, 0, 0, 3, 2, 0, 0},
         0,
         3,
         0,
         2},
        {"unaligned view: block starts at the tile holding the origin",
         {300, 700},
         616,
         430,
         {256, 512, 768, 768, 44, 188, 3, 3, 1, 2},
         1,
         4,
         2,
         5},
        {"one pixel on a tile's last column", {255, 0}, 1, 1, {0, 0, 256, 256, 255, 0, 1, 1, 0, 0}, 0, 1, 0, 1},
        {"zero width asks for nothing", {0, 0}, 0, 430, {0, 0, 0, 512, 0, 0, 0, 2, 0, 0}, 0, -1, 0, -1},
        {"block of 17 x 17 tiles: counts capped at 16, loops still cover it",
         {10, 20},
         4100,
         4100,
         {0, 0, 4352, 4352, 10, 20, 16, 16, 0, 0},
         0,
         16,
         0,
         16},
        {"origin past 2^27: the mask drops the high bits",
         {(1 << 27) + 300, 0},
         10,
         10,
         {256, 0, 256, 256, (1 << 27) + 44, 0, 1, 1, 1, 0},
         1,
         2,
         0,
         1},
    };
    MapCanvas::Initialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MapCanvas::ViewGeometry(c.origin, c.width, c.height), c.geometry);

        RecordingSource source;
        Screen screen(1, 1);  // the final copy is clipped to it; the calls do not depend on it
        MapCanvas::PaintMapView(screen.dc(), c.origin, c.width, c.height, false, false);
        if (c.lastCol < c.firstCol)
            EXPECT_TRUE(source.calls.empty());
        else
            EXPECT_EQ(source.calls, ExpectedCalls(c.firstCol, c.lastCol, c.firstRow, c.lastRow));
    }
}

// Every client pixel shows the map pixel Origin + (x, y): tiles sit in their cells and the
// final copy starts at (OffsetX, OffsetY).
TEST(MapPaint, ClientPixelsShowTheMapPixelsFromTheOrigin) {
    struct Case {
        const char* name;
        TPoint origin;
        int width, height;
    };
    const Case cases[] = {
        {"aligned origin", {0, 0}, 616, 430},
        {"copy starts at (44, 188) of the block", {300, 700}, 616, 430},
        {"copy starts at (255, 0)", {255, 0}, 1, 1},
        {"wide view of eight tiles", {7, 3}, 2000, 300},
    };
    MapCanvas::Initialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSource source;
        Screen screen(c.width, c.height);
        MapCanvas::PaintMapView(screen.dc(), c.origin, c.width, c.height, false, false);
        ExpectClientPixels(screen, c.origin,
                           [](std::int32_t x, std::int32_t y) { return MapPixelValue(x, y) & 0xFFFFFF; });
    }
}

// Views beyond the old limit of 17 x 17 tiles: the range is announced once, before the first
// touch; every tile of it is touched and asked for exactly once per paint, in order; and every
// client pixel shows its own tile, none left as the composition bitmap held it before.
TEST(MapPaint, LargeViewsComposeEveryTileOnce) {
    struct Case {
        const char* name;
        TPoint origin;
        int width, height;
        int firstCol, lastCol, firstRow, lastRow;
    };
    const Case cases[] = {
        {"4K at a tile corner: loops run one column and row past the block", {0, 0}, 3840, 2160, 0, 15, 0, 9},
        {"4K off the grid: 17 x 11 tiles", {1000, 700}, 3840, 2160, 3, 19, 2, 12},
        {"8K at a tile corner: exactly the block of 30 x 17", {0, 0}, 7680, 4320, 0, 29, 0, 16},
        {"8K off the grid: exactly the block of 31 x 18", {1000, 700}, 7680, 4320, 3, 33, 2, 19},
    };
    MapCanvas::Initialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSource source({}, RecordingSource::Picture::PerTile);
        Screen screen(c.width, c.height);
        for (int paint = 0; paint < 2; ++paint) {
            source.calls.clear();
            source.ranges.clear();
            MapCanvas::PaintMapView(screen.dc(), c.origin, c.width, c.height, false, false);
            EXPECT_EQ(source.calls, ExpectedCalls(c.firstCol, c.lastCol, c.firstRow, c.lastRow));
            EXPECT_EQ(source.ranges,
                      (std::vector<std::string>{std::to_string(c.lastCol - c.firstCol + 1) + " x " +
                                                std::to_string(c.lastRow - c.firstRow + 1) + " after 0 calls"}));
        }
        ExpectClientPixels(screen, c.origin,
                           [](std::int32_t x, std::int32_t y) { return canvas_test::TileColour(x / 256, y / 256); });
    }
}

TEST(MapPaint, IdleBindingShowsASeamlessPlaceholderSurface) {
    MapCanvas::Initialize();
    MapCanvas::InstallIdleBinding();
    Screen screen(616, 430);
    MapCanvas::PaintMapView(screen.dc(), {300, 700}, 616, 430, false, false);
    screen.Read();
    for (int y = 0; y < 430; ++y)
        for (int x = 0; x < 616; ++x) ASSERT_EQ(screen.At(x, y), kPlaceholder) << x << "," << y;
}

TEST(MapPaint, FreesEveryObjectItMakes) {
    MapCanvas::Initialize();
    RecordingSource source([](std::int32_t col, std::int32_t) { return col < 2; });
    Screen screen(616, 430);
    MapCanvas::PaintMapView(screen.dc(), {0, 0}, 616, 430, true, false);  // warm the owned tiles
    const std::size_t bitmaps = platform::LiveBitmapCount();
    const std::size_t contexts = platform::LiveDCCount();
    source.calls.clear();
    MapCanvas::PaintMapView(screen.dc(), {0, 0}, 616, 430, true, false);
    // The source makes a fresh bitmap for each of the 6 tiles with a picture.
    EXPECT_EQ(platform::LiveBitmapCount(), bitmaps + 6);
    EXPECT_EQ(platform::LiveDCCount(), contexts);
}

// Light green tiles of the idle binding with the overlay: black top and left lines, the
// column/row caption at (+4, +4), no second line.
TEST(MapPaint, OverlayOnIdleTilesFramesAndCaptionsEachTile) {
    MapCanvas::Initialize();
    MapCanvas::InstallIdleBinding();
    Screen screen(616, 430);
    MapCanvas::PaintMapView(screen.dc(), {0, 0}, 616, 430, true, false);
    screen.Read();
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 2; ++row) {
            SCOPED_TRACE(testing::Message() << "tile " << col << "," << row);
            const int L = 256 * col, T = 256 * row;
            EXPECT_EQ(screen.At(L + 100, T), kBlack) << "top line";
            EXPECT_EQ(screen.At(L, T + 100), kBlack) << "left line";
            EXPECT_EQ(screen.At(L + 100, T + 100), kPlaceholder) << "inside";
            EXPECT_EQ(screen.At(L + 3, T + 4), kPlaceholder) << "left of the caption box";
            EXPECT_EQ(screen.At(L + 4, T + 3), kPlaceholder) << "above the caption box";
            EXPECT_NE(screen.At(L + 4, T + 4), kPlaceholder) << "caption box corner";
            EXPECT_EQ(screen.At(L + 4, T + 18), kPlaceholder) << "no second line";
            EXPECT_EQ(screen.At(L + 5, T + 20), kPlaceholder) << "no second line";
        }
    }
}

// Which caption text is drawn, and where: the first line at (+4, +4), the second at
// (+4, +18), each a box of black text on white.
TEST(MapPaint, OverlayDrawsBothCaptionLinesInWhiteBoxes) {
    MapCanvas::Initialize();
    constexpr std::uint32_t kTile = 0x336699;
    RecordingSource source({}, RecordingSource::Picture::Uniform, kTile);
    source.caption =
        "52\xB0"
        "30'N";
    Screen screen(200, 200);
    MapCanvas::PaintMapView(screen.dc(), {256 * 3, 256 * 5}, 200, 200, true, false);
    screen.Read();

    // Asked once per tile, after its first line was formed, and in paint order.
    EXPECT_EQ(source.captionInputs, (std::vector<std::string>{"3/5", "4/5", "3/6", "4/6"}));

    auto boxColours = [&](int x, int y, int width, int height, int& black, int& white, int& other) {
        black = white = other = 0;
        for (int py = y; py < y + height; ++py)
            for (int px = x; px < x + width; ++px) {
                const std::uint32_t p = screen.At(px, py);
                (p == kBlack ? black : p == kWhite ? white : other)++;
            }
    };
    int black, white, other;
    boxColours(4, 4, 12, 8, black, white, other);
    EXPECT_GT(black, 0) << "first line: no text";
    EXPECT_GT(white, 0) << "first line: no white box";
    EXPECT_EQ(other, 0) << "first line: box not opaque or antialiased";
    boxColours(4, 18, 30, 8, black, white, other);
    EXPECT_GT(black, 0) << "second line: no text";
    EXPECT_EQ(other, 0) << "second line: box not opaque or antialiased";
    EXPECT_EQ(screen.At(3, 18), kTile);
    EXPECT_EQ(screen.At(150, 150), kTile);
}

// Columns 2 and beyond have no picture: grey cells with white lines and "X:c Y:r" at
// (+10, +10); the first grey cell leaves the white pen selected, so frames drawn after it in
// the paint come out white.
TEST(MapPaint, MissingTilesGetGreyCellsAndSwitchLaterFramesToWhite) {
    MapCanvas::Initialize();
    constexpr std::uint32_t kTile = 0x336699;
    RecordingSource source([](std::int32_t col, std::int32_t) { return col < 2; }, RecordingSource::Picture::Uniform,
                           kTile);
    Screen screen(616, 430);
    MapCanvas::PaintMapView(screen.dc(), {0, 0}, 616, 430, true, false);
    screen.Read();

    struct Case {
        const char* name;
        int x, y;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {"tile 0,0 top line: black pen before any grey cell", 100, 0, kBlack},
        {"tile 0,0 left line", 0, 100, kBlack},
        {"tile 1,0 top line", 356, 0, kBlack},
        {"tile 1,0 left line", 256, 100, kBlack},
        {"grey cell 2,0 inside", 612, 100, kGrey},
        {"grey cell 2,0 top line white", 612, 0, kWhite},
        {"grey cell 2,0 left line white", 512, 100, kWhite},
        {"grey cell left of its text box", 521, 12, kGrey},
        {"grey cell above its text box", 525, 9, kGrey},
        {"tile 0,1 top line white after the grey cell", 100, 256, kWhite},
        {"tile 0,1 left line white", 0, 300, kWhite},
        {"tile 1,1 top line white", 356, 256, kWhite},
        {"tile 1,1 left line white", 256, 300, kWhite},
        {"tile 1,1 inside", 400, 400, kTile},
        {"grey cell 2,1 inside", 600, 400, kGrey},
        {"bottom row of the view belongs to row 1", 100, 429, kTile},
    };
    for (const Case& c : cases) EXPECT_EQ(screen.At(c.x, c.y), c.colour) << c.name;

    // The text of the grey cell starts exactly at (+10, +10) and holds black on white.
    EXPECT_NE(screen.At(522, 10), kGrey);
    int black = 0;
    for (int y = 10; y < 20; ++y)
        for (int x = 522; x < 560; ++x) black += screen.At(x, y) == kBlack;
    EXPECT_GT(black, 10) << "no \"X:2 Y:0\" text";
    // Grey cells get no caption call.
    for (const std::string& call : source.calls) EXPECT_NE(call.rfind("C 2,", 0), 0u) << call;
}

// A source that frees the bitmap it handed out for the previous tile while the paint still
// holds it selected, the way a full cache reuses a slot. The paint must neither touch freed
// pixels (the sanitizer build watches) nor lose the previous tile.
TEST(MapPaint, SourceFreeingThePreviousTileWhileItIsSelected) {
    MapCanvas::Initialize();
    HBITMAP previous = 0;
    MapCanvas::GetTileBitmapProc = [&](std::int32_t col, std::int32_t row, bool) {
        if (previous != 0) DeleteObject(previous);
        std::vector<std::uint32_t> pixels(256 * 256, std::uint32_t(0x00100000 * (col + 1) + 0x1000 * (row + 1)));
        previous = draw_test::BitmapOf(pixels, 256, 256);
        return previous;
    };
    Screen screen(300, 300);
    const std::size_t bitmaps = platform::LiveBitmapCount();
    MapCanvas::PaintMapView(screen.dc(), {0, 0}, 300, 300, false, false);
    MapCanvas::InstallIdleBinding();
    DeleteObject(previous);
    EXPECT_EQ(platform::LiveBitmapCount(), bitmaps);
    screen.Read();
    EXPECT_EQ(screen.At(10, 10), 0x101000u);
    EXPECT_EQ(screen.At(260, 10), 0x201000u);
    EXPECT_EQ(screen.At(10, 260), 0x102000u);
    EXPECT_EQ(screen.At(299, 299), 0x202000u);
}

TEST(MapPaint, MovingStateReachesTheTileSource) {
    MapCanvas::Initialize();
    std::vector<bool> moving;
    MapCanvas::GetTileBitmapProc = [&](std::int32_t, std::int32_t, bool m) -> HBITMAP {
        moving.push_back(m);
        return 0;
    };
    Screen screen(10, 10);
    MapCanvas::PaintMapView(screen.dc(), {0, 0}, 10, 10, false, true);
    MapCanvas::InstallIdleBinding();
    EXPECT_EQ(moving, std::vector<bool>(4, true));
}

TEST(MapPaint, DesignLookFillsTheUpdateAreaAndInvertsADottedFrame) {
    Screen screen(8, 6, 0x000000);
    MapCanvas::PaintDesignLook(screen.dc(), {0, 0, 8, 6}, 8, 6, RGB(0x10, 0x20, 0x30));
    screen.Read();
    const std::uint32_t fill = 0x102030, inverted = fill ^ 0xFFFFFF;
    EXPECT_EQ(screen.At(0, 0), inverted);
    EXPECT_EQ(screen.At(1, 0), fill);
    EXPECT_EQ(screen.At(2, 0), inverted);
    EXPECT_EQ(screen.At(0, 2), inverted);
    EXPECT_EQ(screen.At(7, 5), inverted) << "corner (7, 5): even distance from (0, 0)";
    EXPECT_EQ(screen.At(3, 3), fill) << "inside";
}

}  // namespace
