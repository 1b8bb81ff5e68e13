// The idle binding and the module start.
#include "mapcanvas/tile_hooks.h"

#include <gtest/gtest.h>

#include "platform/gdi_draw.h"
#include "platform/gdi_objects.h"
#include "tests/support/map_fixture.h"

namespace {

// The slots are state shared by the whole module, so this test installs the idle binding itself
// instead of relying on what an earlier test left there.
TEST(TileHooks, IdleBindingServesThePlaceholderForEveryTile) {
    MapCanvas::Initialize();
    MapCanvas::InstallIdleBinding();
    const HBITMAP placeholder = MapCanvas::PlaceholderBitmap;
    ASSERT_NE(placeholder, 0u);

    struct Case {
        const char* name;
        std::int32_t col, row;
        bool moving;
    };
    const Case cases[] = {
        {"first tile", 0, 0, false},
        {"far tile beyond any map", 5000, 7, false},
        {"while moving", 3, 2, true},
    };
    // Comparing handles rather than pixels demands that one shared bitmap answers each request,
    // not an equal copy per tile.
    for (const Case& c : cases) EXPECT_EQ(MapCanvas::GetTileBitmapProc(c.col, c.row, c.moving), placeholder) << c.name;

    BITMAP bm;
    // GetObject returns the number of bytes it wrote, so a full-sized result shows that the handle
    // names a bitmap and that the fields read below are filled.
    ASSERT_EQ(GetObject(placeholder, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 256);
    EXPECT_EQ(bm.bmHeight, 256);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    std::vector<std::uint32_t> pixels(256 * 256);
    ASSERT_EQ(GetBitmapBits(placeholder, long(pixels.size() * 4), pixels.data()), long(pixels.size() * 4));
    // The mask drops the top byte, which carries no colour in a 32-bit GDI bitmap, so its value is
    // left open. ASSERT stops at the first wrong pixel instead of reporting up to 65536 of them.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(pixels[i] & 0xFFFFFF, 0xC0DCC0u) << "pixel " << i;  // red 192, green 220, blue 192
}

TEST(TileHooks, SecondInitializeKeepsTheBitmapAndReinstallsNothing) {
    MapCanvas::Initialize();
    const HBITMAP first = MapCanvas::PlaceholderBitmap;
    // Counted after the first Initialize, so the placeholder is already included and a second one
    // would raise the number.
    const std::size_t liveBitmaps = platform::LiveBitmapCount();
    bool touched = false;
    MapCanvas::TouchTileProc = [&](std::int32_t, std::int32_t) { touched = true; };

    MapCanvas::Initialize();

    EXPECT_EQ(MapCanvas::PlaceholderBitmap, first);
    EXPECT_EQ(platform::LiveBitmapCount(), liveBitmaps) << "a second placeholder was made";
    MapCanvas::TouchTileProc(1, 1);
    EXPECT_TRUE(touched) << "the second call put the idle binding back";
    // TouchTileProc still holds a lambda that refers to the local variable touched. Restoring the
    // idle binding before the test returns keeps later calls from writing to a variable that is
    // gone.
    MapCanvas::InstallIdleBinding();
}

TEST(TileHooks, IdleSlotsAnswerWithoutState) {
    MapCanvas::Initialize();
    MapCanvas::InstallIdleBinding();

    // Starts out non-empty, so a slot that merely left the text alone would fail.
    std::string text = "3/4";
    MapCanvas::GetTileCaptionProc(3, 4, text);
    EXPECT_EQ(text, "") << "the first caption line must be replaced by empty text";

    // A well-formed map file is still refused: the idle binding opens nothing.
    const auto path = fixture::WriteTempFile(fixture::MakeMapFile({}), "idle_open.dat");
    EXPECT_FALSE(MapCanvas::OpenMapProc(path.string()));

    // An unchanged count shows that touching and closing neither make nor free a bitmap; the last
    // check then asks that the placeholder is still served after the close.
    const std::size_t liveBitmaps = platform::LiveBitmapCount();
    MapCanvas::TouchTileProc(0, 0);
    MapCanvas::CloseMapProc();
    EXPECT_EQ(platform::LiveBitmapCount(), liveBitmaps);
    EXPECT_EQ(MapCanvas::GetTileBitmapProc(0, 0, false), MapCanvas::PlaceholderBitmap);
}

TEST(TileHooks, EachSlotIsReplacedAlone) {
    MapCanvas::Initialize();
    MapCanvas::InstallIdleBinding();
    // Returns 0 because the placeholder's handle is never 0, which makes the replaced slot easy to
    // tell from the idle one.
    MapCanvas::GetTileBitmapProc = [](std::int32_t, std::int32_t, bool) -> HBITMAP { return 0; };

    EXPECT_EQ(MapCanvas::GetTileBitmapProc(0, 0, false), 0u);
    std::string text = "x";
    MapCanvas::GetTileCaptionProc(0, 0, text);
    EXPECT_EQ(text, "") << "replacing one slot changed another";
    MapCanvas::InstallIdleBinding();
    EXPECT_EQ(MapCanvas::GetTileBitmapProc(0, 0, false), MapCanvas::PlaceholderBitmap);
}

}  // namespace
