// Copies, fills, lines, text and focus frames on memory bitmaps.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

#include "tests/platform/draw_support.h"

namespace {

using draw_test::Canvas;
using Pixels = std::set<std::pair<int, int>>;

// Draws on small memory bitmaps and compares the result with pixels worked out in the tests
// themselves. Typically a Canvas starts with one known value in every pixel, a drawing call runs
// on its context, and Changed collects the coordinates that no longer hold that value. Painting
// the fill value itself would therefore pass as no change, so test colours must differ from it.
// For copies, Numbered gives every source pixel a different colour, so that a shift by a single
// pixel shows. This constant has to match the default fill of Canvas, since most tests rely on
// both without naming either.
constexpr std::uint32_t kFill = 0x00123456;

// The pixels of a canvas that differ from its fill.
Pixels Changed(const Canvas& canvas, std::uint32_t fill = kFill) {
    Pixels changed;
    // One snapshot serves the whole loop. Canvas::At reads back the entire bitmap on each call, so
    // using it here would copy the bitmap once per pixel.
    const auto pixels = canvas.Pixels();
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (pixels[std::size_t(y) * std::size_t(canvas.width()) + std::size_t(x)] != fill) changed.insert({x, y});
    return changed;
}

// Source pixels that name their own position, with a marker in bits 24-31.
Canvas& Numbered(Canvas& canvas) {
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            // The right and bottom edges are exclusive, so this rectangle is exactly one pixel.
            // Pixel (3, 2) gets the colour 0x800203: y in green, x in blue. The constant 0x80 in
            // red keeps every source pixel different from kFill, whose red is 0x12.
            const TRect one{x, y, x + 1, y + 1};
            FillRect(canvas.dc(), &one, CreateSolidBrush(RGB(0x80, std::uint8_t(y), std::uint8_t(x))));
        }
    return canvas;
}

TEST(BitBlt, CopiesWhatLiesInsideBothBitmaps) {
    struct Case {
        const char* name;
        int x, y, w, h, sx, sy;
    };
    const Case cases[] = {
        {"whole source inside", 2, 1, 6, 5, 0, 0},
        {"destination clips right and bottom", 5, 4, 6, 6, 0, 0},
        {"destination clips left and top", -3, -2, 6, 6, 1, 1},
        {"source clips right and bottom", 0, 0, 8, 8, 3, 3},
        {"source rectangle starts left of and above the source", 2, 2, 6, 6, -2, -3},
        {"nothing overlaps", 20, 0, 4, 4, 0, 0},
        {"zero width", 0, 0, 0, 4, 0, 0},
        {"negative height", 0, 0, 4, -4, 0, 0},
        {"extent that would overflow 32 bits", INT_MAX - 2, 0, INT_MAX, 4, 0, 0},
    };
    for (const Case& c : cases) {
        Canvas source(6, 6);
        Numbered(source);
        Canvas target(9, 7);
        // The call must report success even when clipping leaves nothing to copy, as with the zero
        // width and negative height rows.
        EXPECT_TRUE(BitBlt(target.dc(), c.x, c.y, c.w, c.h, source.dc(), c.sx, c.sy, SRCCOPY)) << c.name;
        // Pixel by pixel: copied exactly where both the target and the source pixel exist.
        const auto from = source.Pixels();
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                // Finds the source pixel for a target pixel. In the row that clips left and top,
                // target (0, 0) reads source (0 + 3 + 1, 0 + 2 + 1) = (4, 3), and column 2 would
                // read column 6, which does not exist and so stays at the fill. The sums are
                // 64-bit because INT_MAX - 2 plus INT_MAX does not fit in an int.
                const long long u = (long long)x - c.x + c.sx, v = (long long)y - c.y + c.sy;
                // The rectangle is half-open, so a zero or negative extent contains no pixel
                // without needing a special case.
                const bool inRect = (long long)x >= c.x && (long long)x < (long long)c.x + c.w && (long long)y >= c.y &&
                                    (long long)y < (long long)c.y + c.h;
                const bool inSource = u >= 0 && u < 6 && v >= 0 && v < 6;
                const std::uint32_t expected = inRect && inSource ? from[std::size_t(v * 6 + u)] : kFill;
                ASSERT_EQ(target.At(x, y), expected) << c.name << " at " << x << "," << y;
            }
    }
}

TEST(BitBlt, OverlappingCopyWithinOneBitmapReadsTheOldPixels) {
    struct Case {
        const char* name;
        int dx, dy;
    };
    // The two directions need opposite copying orders. Moving down with the top row first would
    // read rows already overwritten, and moving up with the bottom row first would do the same.
    const Case cases[] = {{"down and right", 1, 2}, {"up and left", -2, -1}};
    for (const Case& c : cases) {
        Canvas canvas(6, 6);
        Numbered(canvas);
        // Must be taken before the copy, since source and target are the same bitmap and the old
        // pixels are gone afterwards.
        const auto before = canvas.Pixels();
        BitBlt(canvas.dc(), c.dx, c.dy, 6, 6, canvas.dc(), 0, 0, SRCCOPY);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                const int u = x - c.dx, v = y - c.dy;
                // Where the shifted position falls outside the bitmap, the old pixel stays. For
                // the shift (1, 2) that is column 0 and rows 0 and 1.
                const std::uint32_t expected = u >= 0 && u < 6 && v >= 0 && v < 6 ? before[std::size_t(v * 6 + u)]
                                                                                  : before[std::size_t(y * 6 + x)];
                ASSERT_EQ(canvas.At(x, y), expected) << c.name << " at " << x << "," << y;
            }
    }
}

TEST(BitBlt, RefusesOtherRasterOperations) {
    Canvas source(2, 2, 0x00FFFFFF), target(2, 2);
    // The source is white, so a refused operation that copied anyway would show up in the target.
    EXPECT_FALSE(BitBlt(target.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 0x00EE0086));
    EXPECT_TRUE(Changed(target).empty());
}

TEST(FillRect, FillsWithoutTheRightColumnAndBottomRow) {
    struct Case {
        const char* name;
        TRect rect;
        int brush;
        Pixels expected;
        std::uint32_t colour;
    };
    // Coordinates follow the exclusive edges: {3, 2, 99, 99} on a 4 x 4 canvas leaves column 3
    // with rows 2 and 3. For rows that expect no pixels the colour is not looked at.
    const Case cases[] = {
        {"2 x 2 from (1, 1)", {1, 1, 3, 3}, LTGRAY_BRUSH, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}, 0xC0C0C0},
        {"clipped at the top-left corner", {-5, -5, 1, 1}, BLACK_BRUSH, {{0, 0}}, 0x000000},
        {"clipped at the bottom-right corner", {3, 2, 99, 99}, WHITE_BRUSH, {{3, 2}, {3, 3}}, 0xFFFFFF},
        {"empty", {2, 2, 2, 3}, BLACK_BRUSH, {}, 0},
        {"inverted", {3, 3, 1, 1}, BLACK_BRUSH, {}, 0},
        {"null brush", {0, 0, 4, 4}, NULL_BRUSH, {}, 0},
    };
    for (const Case& c : cases) {
        Canvas canvas(4, 4);
        FillRect(canvas.dc(), &c.rect, GetStockObject(c.brush));
        // Comparing sets catches stray pixels as well as missing ones.
        EXPECT_EQ(Changed(canvas), c.expected) << c.name;
        for (const auto& [x, y] : c.expected) EXPECT_EQ(canvas.At(x, y) & 0xFFFFFF, c.colour) << c.name;
    }
}

TEST(Lines, LeaveOutTheirEndPointAndMoveTheCurrentPosition) {
    struct Case {
        const char* name;
        TPoint from, to;
        Pixels expected;
    };
    // The rows with extreme ends span more than 32 bits: from INT_MIN to INT_MAX is about 4.29
    // billion, and the long diagonal covers 4 billion on each axis. Clipping has to cope with such
    // lengths and still hit the same pixels as a short line would.
    const Case cases[] = {
        {"rightwards", {1, 1}, {5, 1}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"leftwards", {5, 2}, {2, 2}, {{5, 2}, {4, 2}, {3, 2}}},
        {"upwards", {2, 5}, {2, 2}, {{2, 5}, {2, 4}, {2, 3}}},
        {"downwards off the bottom", {0, 4}, {0, 99}, {{0, 4}, {0, 5}}},
        {"diagonal", {0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        {"zero length", {3, 3}, {3, 3}, {}},
        {"entirely outside", {-9, -1}, {20, -1}, {}},
        {"far beyond both edges", {INT_MIN, 3}, {INT_MAX, 3}, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {"diagonal from far away",
         {-2000000000, -2000000000},
         {2000000000, 2000000000},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
    };
    for (const Case& c : cases) {
        Canvas canvas(6, 6);
        MoveToEx(canvas.dc(), c.from.X, c.from.Y, nullptr);
        EXPECT_TRUE(LineTo(canvas.dc(), c.to.X, c.to.Y));
        EXPECT_EQ(Changed(canvas), c.expected) << c.name;
        for (const auto& [x, y] : c.expected) EXPECT_EQ(canvas.At(x, y), 0u) << c.name << ": default pen is black";
        // MoveToEx reports the position it replaces, so a second move reveals where LineTo left
        // it. That must be the requested end, for example (0, 99), even though the line was
        // clipped at row 5.
        TPoint position;
        MoveToEx(canvas.dc(), 0, 0, &position);
        EXPECT_EQ(position, c.to) << c.name;
    }
}

// A sloped line: one pixel per step of the longer axis, none off the ideal line by more
// than half a pixel, its start in and its end out.
TEST(Lines, SlopedLinesFollowTheIdealLine) {
    // Two lines are longer in x and two longer in y, with both signs of x and y steps among them.
    const TPoint ends[][2] = {{{0, 0}, {9, 4}}, {{9, 1}, {0, 7}}, {{2, 9}, {5, 0}}, {{1, 0}, {8, 9}}};
    for (const auto& e : ends) {
        Canvas canvas(10, 10);
        MoveToEx(canvas.dc(), e[0].X, e[0].Y, nullptr);
        LineTo(canvas.dc(), e[1].X, e[1].Y);
        const Pixels drawn = Changed(canvas);
        const int dx = e[1].X - e[0].X, dy = e[1].Y - e[0].Y;
        // From (0, 0) to (9, 4) this gives 9 pixels, columns 0 to 8. A gap or an extra pixel at a
        // step changes the count.
        const int steps = std::max(std::abs(dx), std::abs(dy));
        SCOPED_TRACE(testing::Message() << e[0].X << "," << e[0].Y << " to " << e[1].X << "," << e[1].Y);
        EXPECT_EQ(int(drawn.size()), steps);
        EXPECT_TRUE(drawn.count({e[0].X, e[0].Y}));
        EXPECT_FALSE(drawn.count({e[1].X, e[1].Y}));
        for (const auto& [x, y] : drawn) {
            // Distance from the ideal line along the shorter axis, times `steps`.
            const bool xMajor = std::abs(dx) >= std::abs(dy);
            // The fraction is taken along the longer axis, which is non-zero for every row, so the
            // division is defined. At x = 4 on the line to (9, 4), t is 4/9 and the ideal y is
            // 1.78, so only y = 2 lies within half a pixel.
            const double t = xMajor ? double(x - e[0].X) / dx : double(y - e[0].Y) / dy;
            const double off = xMajor ? y - (e[0].Y + t * dy) : x - (e[0].X + t * dx);
            EXPECT_LE(std::abs(off), 0.5) << x << "," << y;
        }
    }
}

TEST(Lines, PenDecidesTheColour) {
    struct Case {
        const char* name;
        int pen;
        bool drawn;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {"white pen", WHITE_PEN, true, 0xFFFFFF}, {"black pen", BLACK_PEN, true, 0}, {"null pen", NULL_PEN, false, 0}};
    for (const Case& c : cases) {
        Canvas canvas(4, 4);
        SelectObject(canvas.dc(), GetStockObject(c.pen));
        MoveToEx(canvas.dc(), 0, 1, nullptr);
        LineTo(canvas.dc(), 4, 1);
        // The line ends at x = 4, just past the last column, so leaving out its end point still
        // fills the whole row of four.
        EXPECT_EQ(Changed(canvas).size(), c.drawn ? 4u : 0u) << c.name;
        if (c.drawn) {
            EXPECT_EQ(canvas.At(2, 1) & 0xFFFFFF, c.colour) << c.name;
        }
    }
}

// The five calls of a cell frame: lines along all four sides, each corner once.
TEST(Lines, ClosedFrameCoversAllFourSides) {
    Canvas canvas(8, 8);
    const HDC dc = canvas.dc();
    // Each line leaves out its end, and the next one starts by drawing it. The last returns to (1,
    // 1), which the first has already drawn. That makes 5 + 4 + 5 + 4 = 18 pixels, the full border
    // of a 6 x 5 frame.
    MoveToEx(dc, 1, 1, nullptr);
    LineTo(dc, 6, 1);
    LineTo(dc, 6, 5);
    LineTo(dc, 1, 5);
    LineTo(dc, 1, 1);
    // Corners are inserted twice below, which the set absorbs.
    Pixels expected;
    for (int x = 1; x <= 6; ++x) expected.insert({x, 1}), expected.insert({x, 5});
    for (int y = 1; y <= 5; ++y) expected.insert({1, y}), expected.insert({6, y});
    EXPECT_EQ(Changed(canvas), expected);
}

// The box of a text: its columns and rows that differ from the fill.
TRect TextBox(const Canvas& canvas) {
    // Starts inside out so that the first changed pixel sets all four sides. If nothing was drawn
    // the box stays that way, with Left above Right, so callers need text that leaves a mark.
    TRect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const auto& [x, y] : Changed(canvas)) {
        box.Left = std::min(box.Left, x);
        box.Top = std::min(box.Top, y);
        // One past the last column, in line with the exclusive right edge of a TRect.
        box.Right = std::max(box.Right, x + 1);
        box.Bottom = std::max(box.Bottom, y + 1);
    }
    return box;
}

TEST(TextOut, DrawsBlackTextOnAnOpaqueWhiteCellAtThePoint) {
    Canvas canvas(80, 30);
    EXPECT_TRUE(TextOutA(canvas.dc(), 5, 7, "X:12 Y:34", 9));
    // The box covers the white cell as well as the glyphs, which is why its corner can be compared
    // with the exact point passed to TextOutA.
    const TRect box = TextBox(canvas);
    EXPECT_EQ(box.Left, 5);
    EXPECT_EQ(box.Top, 7);
    EXPECT_GE(box.Bottom - box.Top, 10) << "cell too low for an 8-point font";
    EXPECT_LE(box.Bottom - box.Top, 14) << "cell would reach the next caption line";
    int black = 0, white = 0;
    for (int y = box.Top; y < box.Bottom; ++y)
        for (int x = box.Left; x < box.Right; ++x) {
            const std::uint32_t p = canvas.At(x, y) & 0xFFFFFF;
            // Any fill pixel left showing inside the box fails here too, so this also proves that
            // the background was painted.
            ASSERT_TRUE(p == 0 || p == 0xFFFFFF) << "not black or white (antialiased?) at " << x << "," << y;
            (p == 0 ? black : white)++;
        }
    EXPECT_GT(black, 20);
    EXPECT_GT(white, black) << "cell not opaque";
}

TEST(TextOut, LengthDecidesWhatIsDrawn) {
    struct Case {
        const char* name;
        const char* text;
        int length;
        bool drawn;
    };
    const Case cases[] = {
        {"length 0 draws nothing", "abc", 0, false},
        {"negative length draws nothing", "abc", -1, false},
        {"only the first characters", "1/2 and more", 3, true},
    };
    for (const Case& c : cases) {
        Canvas canvas(80, 20);
        TextOutA(canvas.dc(), 0, 0, c.text, c.length);
        EXPECT_EQ(!Changed(canvas).empty(), c.drawn) << c.name;
    }
    // Equal canvases show that the longer string affected neither the glyphs nor the cell width.
    Canvas whole(80, 20), part(80, 20);
    TextOutA(whole.dc(), 0, 0, "1/2", 3);
    TextOutA(part.dc(), 0, 0, "1/2 and more", 3);
    EXPECT_EQ(whole.Pixels(), part.Pixels()) << "characters past the length were drawn";
}

TEST(TextOut, ReadsWindows1252AndClipsAtTheEdges) {
    Canvas plain(80, 20), degree(80, 20);
    TextOutA(plain.dc(), 0, 0, "52", 2);
    // Byte 0xB0 is the degree sign in Windows-1252. It is drawn after the same two digits, so a
    // wider box means that it took up space of its own.
    TextOutA(degree.dc(), 0, 0, "52\xB0", 3);
    EXPECT_GT(TextBox(degree).Right, TextBox(plain).Right) << "degree sign drew nothing";

    // The first text begins beyond the top-left corner and the second runs over the right and
    // bottom edges of a 10 x 6 bitmap.
    Canvas canvas(10, 6);
    TextOutA(canvas.dc(), -4, -5, "West 0\xB0", 7);
    TextOutA(canvas.dc(), 7, 3, "East", 4);
    EXPECT_FALSE(Changed(canvas).empty());
}

TEST(DrawFocusRect, InvertsEveryOtherBorderPixelAndUndoesItself) {
    // A non-zero top byte makes it visible if the inversion touches more than the 24 colour bits.
    Canvas canvas(8, 7, 0xAA000000 | kFill);
    // Exclusive edges put the right column at x = 6 and the bottom row at y = 5. The pixels
    // expected to change below have an even x + y, such as (6, 4), while (2, 1) does not.
    const TRect frame{1, 1, 7, 6};
    DrawFocusRect(canvas.dc(), &frame);
    const Pixels changed = Changed(canvas, 0xAA000000 | kFill);
    EXPECT_TRUE(changed.count({1, 1}));
    EXPECT_FALSE(changed.count({2, 1}));
    EXPECT_TRUE(changed.count({3, 1}));
    EXPECT_TRUE(changed.count({1, 3}));
    EXPECT_TRUE(changed.count({6, 4})) << "right column";
    EXPECT_TRUE(changed.count({5, 5})) << "bottom row";
    for (const auto& [x, y] : changed) {
        EXPECT_TRUE(x == 1 || x == 6 || y == 1 || y == 5) << "inside or outside the border: " << x << "," << y;
        EXPECT_EQ(canvas.At(x, y), 0xAA000000 | (kFill ^ 0xFFFFFF)) << "only the colour is inverted";
    }
    // Inverting the same pixels again restores them, which is how a focus frame is erased.
    DrawFocusRect(canvas.dc(), &frame);
    EXPECT_TRUE(Changed(canvas, 0xAA000000 | kFill).empty()) << "a pixel was inverted twice in one frame";
}

TEST(MonochromeDefault, DrawingIntoAFreshContextIsSafe) {
    // No bitmap is selected, so the calls below draw on the context's initial 1 x 1 monochrome
    // one, and nearly all of what they ask for lies outside it.
    const HDC dc = CreateCompatibleDC(0);
    const TRect big{-10, -10, 10, 10};
    EXPECT_EQ(FillRect(dc, &big, GetStockObject(LTGRAY_BRUSH)), 1);
    EXPECT_TRUE(TextOutA(dc, 0, 0, "text", 4));
    MoveToEx(dc, -5, 0, nullptr);
    EXPECT_TRUE(LineTo(dc, 5, 0));
    Canvas target(2, 2);
    // The 2 x 2 request is clipped to the single source pixel, which must also be converted from
    // one bit to 32.
    EXPECT_TRUE(BitBlt(target.dc(), 0, 0, 2, 2, dc, 0, 0, SRCCOPY));
    const std::uint32_t p = target.At(0, 0) & 0xFFFFFF;
    EXPECT_TRUE(p == 0 || p == 0xFFFFFF) << "a monochrome pixel must be black or white";
    EXPECT_EQ(target.At(1, 1), kFill) << "the 1 x 1 bitmap copied more than one pixel";
    DeleteDC(dc);
}

}  // namespace
