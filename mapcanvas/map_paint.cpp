// The paint of the map canvas: off-screen composition of the covered tiles through the hook
// slots, the tile overlay, and one copy of the visible window.
#include "mapcanvas/map_paint.h"

#include <algorithm>
#include <string>

#include "mapcanvas/tile_hooks.h"

namespace MapCanvas {
namespace {

// The drawing objects of one paint, freed in order on every way out of it.
struct PaintObjects {
    HDC compose = 0;
    HDC tile = 0;
    HBITMAP offscreen = 0;

    void FreeTileContext() {
        if (tile == 0) return;
        SelectObject(tile, 0);
        DeleteDC(tile);
        tile = 0;
    }
    void FreeComposition() {
        if (compose != 0) {
            SelectObject(compose, 0);
            DeleteDC(compose);
            compose = 0;
        }
        if (offscreen != 0) {
            DeleteObject(offscreen);
            offscreen = 0;
        }
    }
    ~PaintObjects() {
        FreeTileContext();
        FreeComposition();
    }
};

void DrawFrame(HDC dc, const TRect& cell) {
    MoveToEx(dc, cell.Left, cell.Top, nullptr);
    LineTo(dc, cell.Right, cell.Top);
    LineTo(dc, cell.Right, cell.Bottom);
    LineTo(dc, cell.Left, cell.Bottom);
    LineTo(dc, cell.Left, cell.Top);
}

void DrawText(HDC dc, std::int32_t x, std::int32_t y, const std::string& text) {
    TextOutA(dc, x, y, text.data(), int(text.size()));
}

// The last loop index for a block of `tiles` tiles: one past the block while it is small,
// its last tile beyond that, so every tile of any block is drawn.
std::int32_t LoopCount(std::int32_t tiles) {
    return tiles <= kMaxTileCount ? tiles : std::max(kMaxTileCount, tiles - 1);
}

}  // namespace

TViewGeometry ViewGeometry(TPoint origin, std::int32_t width, std::int32_t height) {
    // 32-bit arithmetic that wraps, as the coordinates beyond 2^27 are not covered anyway.
    const auto x = std::uint32_t(origin.X), y = std::uint32_t(origin.Y);
    TViewGeometry g;
    const std::uint32_t blockX = x & kBlockMask, blockY = y & kBlockMask;
    g.BlockX = std::int32_t(blockX);
    g.BlockY = std::int32_t(blockY);
    g.BlockWidth = std::int32_t(((x + std::uint32_t(width) + 255) & kBlockMask) - blockX);
    g.BlockHeight = std::int32_t(((y + std::uint32_t(height) + 255) & kBlockMask) - blockY);
    g.OffsetX = std::int32_t(x - blockX);
    g.OffsetY = std::int32_t(y - blockY);
    g.ColCount = LoopCount(g.BlockWidth / kTileSize);
    g.RowCount = LoopCount(g.BlockHeight / kTileSize);
    g.FirstCol = g.BlockX / kTileSize;
    g.FirstRow = g.BlockY / kTileSize;
    return g;
}

void PaintMapView(HDC paintDc, TPoint origin, std::int32_t width, std::int32_t height, bool overlayed, bool moving) {
    if (width <= 0 || height <= 0) return;
    PaintObjects objects;
    objects.compose = CreateCompatibleDC(paintDc);
    objects.tile = CreateCompatibleDC(paintDc);

    const TViewGeometry g = ViewGeometry(origin, width, height);
    objects.offscreen = CreateCompatibleBitmap(paintDc, g.BlockWidth, g.BlockHeight);
    SelectObject(objects.compose, objects.offscreen);

    PaintRangeProc(g.ColCount + 1, g.RowCount + 1);
    // Every tile of the range is marked as used before the first one is asked for.
    for (std::int32_t i = 0; i <= g.RowCount; ++i)
        for (std::int32_t j = 0; j <= g.ColCount; ++j) TouchTileProc(g.FirstCol + j, g.FirstRow + i);

    for (std::int32_t i = 0; i <= g.RowCount; ++i) {
        for (std::int32_t j = 0; j <= g.ColCount; ++j) {
            const std::int32_t col = g.FirstCol + j, row = g.FirstRow + i;
            const TRect cell = TileCell(j, i);
            const HBITMAP tile = GetTileBitmapProc(col, row, moving);
            if (tile != 0) {
                SelectObject(objects.tile, tile);
                BitBlt(objects.compose, cell.Left, cell.Top, kTileSize, kTileSize, objects.tile, 0, 0, SRCCOPY);
                if (overlayed) {
                    std::string text = std::to_string(col) + "/" + std::to_string(row);
                    DrawFrame(objects.compose, cell);  // in whatever pen the context holds now
                    DrawText(objects.compose, cell.Left + 4, cell.Top + 4, text);
                    GetTileCaptionProc(col, row, text);
                    DrawText(objects.compose, cell.Left + 4, cell.Top + 18, text);
                }
            } else {
                const std::string text = "X:" + std::to_string(col) + " Y:" + std::to_string(row);
                FillRect(objects.compose, &cell, GetStockObject(LTGRAY_BRUSH));
                // Stays selected for the rest of the paint: later frames come out white.
                SelectObject(objects.compose, GetStockObject(WHITE_PEN));
                DrawFrame(objects.compose, cell);
                DrawText(objects.compose, cell.Left + 10, cell.Top + 10, text);
            }
        }
    }
    objects.FreeTileContext();

    BitBlt(paintDc, 0, 0, width, height, objects.compose, g.OffsetX, g.OffsetY, SRCCOPY);
    objects.FreeComposition();
}

void PaintDesignLook(HDC paintDc, const TRect& update, std::int32_t width, std::int32_t height, COLORREF color) {
    FillRect(paintDc, &update, CreateSolidBrush(color));
    const TRect frame{0, 0, width, height};
    DrawFocusRect(paintDc, &frame);
}

}  // namespace MapCanvas
