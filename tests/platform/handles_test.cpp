// Device context handles, selection and the lifetime of selected bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/device_context.h"
#include "platform/gdi_objects.h"
#include "platform/seams.h"
#include "tests/platform/draw_support.h"

namespace {

using draw_test::Canvas;

// Checks how contexts and bitmaps are created, selected, deleted and recycled. Deleting a bitmap
// kills its handle at once, but its pixels live on while a context keeps it selected, and DeleteDC
// is what lets them go. The recycling tests build on this by comparing buffer addresses: a new
// bitmap may take over freed pixels, but not those still held. Within such a test the order of
// deleting and creating is therefore the thing under test, and moving a call changes its meaning.
TEST(DeviceContext, FreshMemoryContextHoldsTheDefaults) {
    const HDC dc = CreateCompatibleDC(0);
    ASSERT_NE(dc, 0u);
    Canvas surface(4, 4);

    const HGDIOBJ firstBitmap = SelectObject(dc, surface.bitmap());
    BITMAP bm;
    ASSERT_EQ(GetObject(firstBitmap, sizeof bm, &bm), int(sizeof bm)) << "no first bitmap";
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1) << "first bitmap is monochrome";
    EXPECT_EQ(SelectObject(dc, GetStockObject(WHITE_PEN)), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(dc, GetStockObject(LTGRAY_BRUSH)), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(dc, firstBitmap), surface.bitmap()) << "the first bitmap can be put back";
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(DeviceContext, SelectObjectReturnsWhatItDisplacesAndIgnoresWhatItCannotTake) {
    Canvas a(2, 2), b(3, 3);
    const HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, a.bitmap());
    // Made and then deleted, so the handle was once valid and differs from a number that never
    // named anything.
    const HBITMAP dead = CreateCompatibleBitmap(0, 2, 2);
    DeleteObject(dead);

    struct Case {
        const char* name;
        HGDIOBJ object;
        HGDIOBJ returned;
        HBITMAP selectedAfter;
    };
    const Case cases[] = {
        {"0 changes nothing", 0, 0, a.bitmap()},
        {"a deleted bitmap changes nothing", dead, 0, a.bitmap()},
        {"a forged stock number changes nothing", GetStockObject(WHITE_PEN) + 40, 0, a.bitmap()},
        {"a pen leaves the bitmap", GetStockObject(WHITE_PEN), GetStockObject(BLACK_PEN), a.bitmap()},
        {"another bitmap displaces the first", b.bitmap(), a.bitmap(), b.bitmap()},
    };
    // The rows share one context and build on each other. The last one expects a's bitmap to be
    // displaced, which holds only because the earlier rows left it selected, and the pen row finds
    // the black default pen because no row before it changed the pen.
    for (const Case& c : cases) {
        EXPECT_EQ(SelectObject(dc, c.object), c.returned) << c.name;
        // Putting a known bitmap in tells which one was selected.
        const HGDIOBJ selected = SelectObject(dc, a.bitmap());
        EXPECT_EQ(selected, c.selectedAfter) << c.name;
        // Undoes the probe. Without this, the probe's own selection would stay in place of what
        // the row selected.
        SelectObject(dc, selected);
    }
    DeleteDC(dc);
}

TEST(DeviceContext, BitmapDeletedWhileSelectedLivesUntilDeselected) {
    // Taken before the Canvas exists, so the final count is one higher for the target's bitmap. A
    // relative count does not depend on bitmaps that are alive elsewhere.
    const std::size_t liveBefore = platform::LiveBitmapCount();
    Canvas target(4, 4, 0);
    const HBITMAP tile = CreateCompatibleBitmap(0, 4, 4);
    const HDC tileDc = CreateCompatibleDC(0);
    SelectObject(tileDc, tile);
    const TRect all{0, 0, 4, 4};
    FillRect(tileDc, &all, CreateSolidBrush(RGB(0xAB, 0xCD, 0xEF)));

    // The way a tile cache drops a bitmap that a paint still holds selected.
    EXPECT_TRUE(DeleteObject(tile));
    BITMAP bm;
    EXPECT_EQ(GetObject(tile, sizeof bm, &bm), 0) << "handle must be dead at once";
    // Selecting 0 does not deselect anything. The copy on the next line works only because the
    // deleted bitmap is still in the context.
    EXPECT_EQ(SelectObject(tileDc, 0), 0u);
    EXPECT_TRUE(BitBlt(target.dc(), 0, 0, 4, 4, tileDc, 0, 0, SRCCOPY)) << "selected pixels must stay usable";
    EXPECT_EQ(target.At(3, 3), 0x00ABCDEFu);

    EXPECT_TRUE(DeleteDC(tileDc));                           // releases the pixels
    EXPECT_EQ(platform::LiveBitmapCount(), liveBefore + 1);  // only the target's bitmap
}

TEST(DeviceContext, StaleHandlesAreRecognised) {
    const HDC stale = CreateCompatibleDC(0);
    ASSERT_TRUE(DeleteDC(stale));
    // With the slot in use again, a stale handle that was looked up by slot alone would reach this
    // new context. The calls below would then act on it instead of failing.
    const HDC reused = CreateCompatibleDC(0);  // takes the freed slot
    ASSERT_NE(reused, stale) << "a reused slot must get a new handle";
    Canvas canvas(4, 4);
    const TRect all{0, 0, 4, 4};

    EXPECT_FALSE(MoveToEx(stale, 1, 1, nullptr));
    EXPECT_FALSE(LineTo(stale, 3, 3));
    EXPECT_EQ(FillRect(stale, &all, GetStockObject(WHITE_BRUSH)), 0);
    EXPECT_FALSE(TextOutA(stale, 0, 0, "x", 1));
    EXPECT_FALSE(DrawFocusRect(stale, &all));
    EXPECT_FALSE(BitBlt(canvas.dc(), 0, 0, 4, 4, stale, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(stale, 0, 0, 4, 4, canvas.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(SelectObject(stale, canvas.bitmap()), 0u);
    // A stale handle is refused as a reference too, while 0 is accepted in its place elsewhere in
    // these tests.
    EXPECT_EQ(CreateCompatibleDC(stale), 0u);
    EXPECT_EQ(CreateCompatibleBitmap(stale, 4, 4), 0u);
    EXPECT_EQ(canvas.At(0, 0), 0x00123456u) << "a stale handle reached live pixels";

    // Starts at a value that differs from the expected origin, so a call that left it unwritten
    // could not pass. Had the stale MoveToEx and LineTo got through, the position would be (3, 3).
    TPoint previous{-1, -1};
    EXPECT_TRUE(MoveToEx(reused, 0, 0, &previous));
    EXPECT_EQ(previous, (TPoint{0, 0})) << "the stale handle moved the new context's position";
    DeleteDC(reused);
}

TEST(DeviceContextDeathTest, DeletingTwiceAssertsInDebugBuilds) {
    const HDC dc = CreateCompatibleDC(0);
    DeleteDC(dc);
    // In builds with NDEBUG this macro simply runs the statement, so there the second delete has
    // to return normally. In debug builds it runs in a child process, whose error output must
    // contain the text.
    EXPECT_DEBUG_DEATH(DeleteDC(dc), "DeleteDC of a dead");
    const HBITMAP bitmap = CreateCompatibleBitmap(0, 2, 2);
    DeleteObject(bitmap);
    EXPECT_DEBUG_DEATH(DeleteObject(bitmap), "DeleteObject of a dead");
}

TEST(DeviceContext, CompatibleBitmapsAre32BitAndBounded) {
    struct Case {
        const char* name;
        int width, height;
        bool made;
    };
    // The last row guards the size check itself: INT_MAX times INT_MAX, wrapped to 32 bits, is 1
    // and would look like a tiny bitmap. Likewise 70000 x 70000 is 4.9 billion pixels, but wraps
    // to about 605 million.
    const Case cases[] = {
        {"ordinary", 768, 512, true},
        {"zero width", 0, 5, false},
        {"negative height", 5, -1, false},
        {"beyond a gigabyte of pixels", 70000, 70000, false},
        {"product overflowing 32 bits", INT_MAX, INT_MAX, false},
    };
    for (const Case& c : cases) {
        const HBITMAP bitmap = CreateCompatibleBitmap(0, c.width, c.height);
        EXPECT_EQ(bitmap != 0, c.made) << c.name;
        if (bitmap == 0) continue;
        BITMAP bm;
        ASSERT_EQ(GetObject(bitmap, sizeof bm, &bm), int(sizeof bm));
        EXPECT_EQ(bm.bmBitsPixel, 32);
        EXPECT_EQ(bm.bmWidth, c.width);
        EXPECT_EQ(bm.bmHeight, c.height);
        DeleteObject(bitmap);
    }
}

// Compatible bitmaps may reuse the buffer of a freed one, but never one that a context
// still holds.
TEST(DeviceContext, NewBitmapNeverSharesPixelsWithADeletedButSelectedOne) {
    const TRect all{0, 0, 64, 64};
    const HDC held = CreateCompatibleDC(0);
    const HBITMAP first = CreateCompatibleBitmap(0, 64, 64);
    SelectObject(held, first);
    FillRect(held, &all, GetStockObject(LTGRAY_BRUSH));
    DeleteObject(first);  // alive while `held` keeps it selected

    // Same size as the deleted bitmap, which makes its buffer the obvious one to reuse if
    // selection were not taken into account.
    const HBITMAP second = CreateCompatibleBitmap(0, 64, 64);
    const HDC drawing = CreateCompatibleDC(0);
    SelectObject(drawing, second);
    FillRect(drawing, &all, GetStockObject(BLACK_BRUSH));

    Canvas check(64, 64);
    // Reads through the context that still holds the first bitmap. It must show the light grey
    // painted before the second bitmap was filled with black.
    BitBlt(check.dc(), 0, 0, 64, 64, held, 0, 0, SRCCOPY);
    EXPECT_EQ(check.At(10, 10) & 0xFFFFFF, 0xC0C0C0u) << "the new bitmap drew into the held one";
    DeleteDC(held);  // frees the first bitmap's pixels for reuse
    // Created only now that the first bitmap's pixels are free. The second bitmap is still
    // selected in `drawing`, so its black must survive this request.
    const HBITMAP third = CreateCompatibleBitmap(0, 64, 64);
    BITMAP bm;
    EXPECT_EQ(GetObject(third, sizeof bm, &bm), int(sizeof bm));
    BitBlt(check.dc(), 0, 0, 64, 64, drawing, 0, 0, SRCCOPY);
    EXPECT_EQ(check.At(10, 10) & 0xFFFFFF, 0x000000u) << "reuse took the pixels of a live bitmap";
    DeleteDC(drawing);
    DeleteObject(second);
    DeleteObject(third);
}

// A paint makes and frees its off-screen bitmap at the same size every time: the freed
// bitmap's pixels serve the next request of about that size, however large, while a request
// of less than half of it lets them go.
TEST(DeviceContext, FreedCompatibleBitmapServesTheNextOfAboutItsSize) {
    struct Case {
        const char* name;
        int width, height, nextWidth, nextHeight;
        bool reused;
    };
    // Against the 36.6 million pixels freed, 7680 x 4352 needs 33.4 million, well over half, and
    // reuses them. 3840 x 2304 needs 8.8 million, under a quarter, and must get a buffer of its
    // own. A request larger than the freed buffer cannot be served from it.
    const Case cases[] = {
        {"8K composition again", 7936, 4608, 7936, 4608, true},
        {"a little smaller", 7936, 4608, 7680, 4352, true},
        {"a quarter: memory follows the window", 7936, 4608, 3840, 2304, false},
        {"larger than the freed one", 1024, 768, 1280, 768, false},
        {"small composition again", 768, 512, 768, 512, true},
    };
    for (const Case& c : cases) {
        const HBITMAP first = CreateCompatibleBitmap(0, c.width, c.height);
        ASSERT_NE(first, 0u) << c.name;
        // Only the address is kept, for comparison after the bitmap is gone. It must not be read
        // through once the bitmap is deleted.
        const std::uint32_t* pixels = platform::LookupBitmap(first)->pixels.data();
        DeleteObject(first);
        const HBITMAP next = CreateCompatibleBitmap(0, c.nextWidth, c.nextHeight);
        ASSERT_NE(next, 0u) << c.name;
        const auto object = platform::LookupBitmap(next);
        EXPECT_EQ(object->pixels.data() == pixels, c.reused) << c.name;
        // A recycled buffer must still report the size of the new request, here 33,423,360 pixels
        // for the slightly smaller row and not the 36,569,088 of the old one.
        EXPECT_EQ(object->pixels.size(), std::size_t(c.nextWidth) * std::size_t(c.nextHeight)) << c.name;
        BITMAP bm;
        ASSERT_EQ(GetObject(next, sizeof bm, &bm), int(sizeof bm));
        EXPECT_EQ(bm.bmWidth, c.nextWidth) << c.name;
        EXPECT_EQ(bm.bmHeight, c.nextHeight) << c.name;
        DeleteObject(next);
    }
}

// A bitmap drawn straight into through the pointer it hands out: refused like
// CreateBitmapIndirect refuses, holding what was written, and taking the pixels of a freed one
// of the same size only once nothing holds that one any more.
TEST(DibSection, HandsOutItsPixelsAndReusesOnlyFreedOnes) {
    auto description = [](int width, int height, int widthBytes, int bitsPixel) {
        BITMAP bm;
        bm.bmType = 0;
        bm.bmWidth = width;
        bm.bmHeight = height;
        bm.bmWidthBytes = widthBytes;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = std::uint16_t(bitsPixel);
        return bm;
    };
    struct Case {
        const char* name;
        BITMAP bm;
        bool made;
    };
    // A row of 256 pixels at 4 bytes each takes 1024 bytes, so the description with 1000 does not
    // match its own width and is refused.
    const Case cases[] = {
        {"a tile", description(256, 256, 1024, 32), true},
        {"rows of another stride", description(256, 256, 1000, 32), false},
        {"monochrome", description(16, 16, 2, 1), false},
        {"no area", description(0, 256, 0, 32), false},
    };
    for (const Case& c : cases) {
        // A non-null placeholder that is never read through. It proves that a refused call writes
        // null instead of leaving the caller's pointer as it was.
        std::uint32_t* bits = reinterpret_cast<std::uint32_t*>(1);
        const HBITMAP bitmap = CreateDIBSection(&c.bm, &bits);
        EXPECT_EQ(bitmap != 0, c.made) << c.name;
        EXPECT_EQ(bits != nullptr, c.made) << c.name;
        DeleteObject(bitmap);
    }
    const BITMAP tile = description(256, 256, 1024, 32);
    std::uint32_t* bits = nullptr;
    platform::seams::FailBitmapCreation(true);
    EXPECT_EQ(CreateDIBSection(&tile, &bits), 0u);
    EXPECT_EQ(bits, nullptr);
    // The switch stays on until it is cleared, so the creations below depend on this call.
    platform::seams::FailBitmapCreation(false);

    const HBITMAP first = CreateDIBSection(&tile, &bits);
    ASSERT_NE(first, 0u);
    // Writes through the pointer with no drawing call, and GetBitmapBits must then return the same
    // values. This shows that the pointer leads to the bitmap's real storage and not to a copy.
    std::fill_n(bits, 256 * 256, 0x00336699u);
    std::vector<std::uint32_t> read(256 * 256);
    ASSERT_EQ(GetBitmapBits(first, long(read.size() * 4), read.data()), long(read.size() * 4));
    EXPECT_EQ(read, std::vector<std::uint32_t>(256 * 256, 0x00336699u));

    const HDC held = CreateCompatibleDC(0);
    SelectObject(held, first);
    DeleteObject(first);  // alive while selected: its pixels are no one's to take
    std::uint32_t* second = nullptr;
    const HBITMAP other = CreateDIBSection(&tile, &second);
    EXPECT_NE(second, bits) << "took the pixels of a bitmap still selected";
    DeleteDC(held);  // now the first bitmap's pixels are free
    std::uint32_t* third = nullptr;
    // Of the two earlier tiles only the first is free now, since `other` is still alive. The
    // address in `bits` is therefore the one to expect, and it is compared without being read.
    const HBITMAP again = CreateDIBSection(&tile, &third);
    EXPECT_EQ(third, bits) << "a freed tile's pixels were not reused";
    DeleteObject(other);
    DeleteObject(again);
}

TEST(DeviceContext, StockObjectsSurviveDeleteObject) {
    EXPECT_EQ(GetStockObject(99), 0u);
    EXPECT_EQ(GetStockObject(LTGRAY_BRUSH), GetStockObject(LTGRAY_BRUSH));
    // Reports success yet must leave the shared brush intact, which the fill below confirms by
    // painting with it.
    EXPECT_TRUE(DeleteObject(GetStockObject(LTGRAY_BRUSH)));
    Canvas canvas(2, 2);
    const TRect all{0, 0, 2, 2};
    EXPECT_EQ(FillRect(canvas.dc(), &all, GetStockObject(LTGRAY_BRUSH)), 1);
    EXPECT_EQ(canvas.At(1, 1) & 0xFFFFFF, 0xC0C0C0u);
}

}  // namespace
