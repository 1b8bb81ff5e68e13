#pragma once
// The canvas's paint, apart from any widget: which tiles a view covers, and the composition
// of those tiles, the overlay and the final copy onto a device context. The widget, the
// command-line tool and the tests all paint through PaintMapView.
#include <cstdint>

#include "platform/gdi_draw.h"
#include "platform/types.h"

namespace MapCanvas {

// Clears the pixel-within-tile bits and everything from 2^27 up: the edge of the tile that
// holds a coordinate below 2^27.
constexpr std::uint32_t kBlockMask = 0x07FFFF00;
constexpr std::int32_t kTileSize = 256;
// Up to this many tiles across (down) a block, the loops run one column (row) past it, to
// the count inclusive; that column is touched and drawn but never shows. Larger blocks are
// covered exactly.
constexpr std::int32_t kMaxTileCount = 16;

// Where a view of width x height client pixels at origin lies in the tile grid.
struct TViewGeometry {
    std::int32_t BlockX = 0, BlockY = 0;           // map pixel of the off-screen bitmap's (0, 0)
    std::int32_t BlockWidth = 0, BlockHeight = 0;  // size of the off-screen bitmap
    std::int32_t OffsetX = 0, OffsetY = 0;         // where the view starts inside it
    std::int32_t ColCount = 0, RowCount = 0;       // the loops include the count
    std::int32_t FirstCol = 0, FirstRow = 0;
    friend bool operator==(const TViewGeometry&, const TViewGeometry&) = default;
};

TViewGeometry ViewGeometry(TPoint origin, std::int32_t width, std::int32_t height);

// The cell of the off-screen bitmap that tile (FirstCol + j, FirstRow + i) owns.
constexpr TRect TileCell(std::int32_t j, std::int32_t i) {
    return {kTileSize * j, kTileSize * i, kTileSize * j + kTileSize, kTileSize * i + kTileSize};
}

// Composes the view through the hook slots and copies width x height pixels of it to
// (0, 0) of paintDc. Touches and asks for no tile unless width and height are positive.
// Every drawing object it makes is freed before it returns.
void PaintMapView(HDC paintDc, TPoint origin, std::int32_t width, std::int32_t height, bool overlayed, bool moving);

// The look of the canvas in design mode: the update rectangle filled with the control's
// colour, then a focus frame around the whole control.
void PaintDesignLook(HDC paintDc, const TRect& update, std::int32_t width, std::int32_t height, COLORREF color);

}  // namespace MapCanvas
