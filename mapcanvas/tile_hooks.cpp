// The hook slots and the idle binding.
#include "mapcanvas/tile_hooks.h"

namespace MapCanvas {

// The slots hold the idle binding from the start, so that no slot is ever empty.
TTouchTileProc TouchTileProc = IdleTouchTile;
TGetTileBitmapProc GetTileBitmapProc = IdleTileBitmap;
TCloseMapProc CloseMapProc = IdleCloseMap;
TOpenMapProc OpenMapProc = IdleOpenMap;
TGetTileCaptionProc GetTileCaptionProc = IdleTileCaption;
TPaintRangeProc PaintRangeProc = IdlePaintRange;

std::array<std::uint32_t, 256 * 256> PlaceholderPixels{};
HBITMAP PlaceholderBitmap = 0;

void Initialize() {
    static bool initialized = false;
    if (initialized) return;
    initialized = true;

    PlaceholderPixels.fill(kPlaceholderPixel);
    BITMAP bm;
    bm.bmType = 0;
    bm.bmWidth = 256;
    bm.bmHeight = 256;
    bm.bmWidthBytes = 256 * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = PlaceholderPixels.data();
    PlaceholderBitmap = CreateBitmapIndirect(&bm);  // 0 leaves every idle tile a grey cell
    InstallIdleBinding();
}

void IdleTouchTile(std::int32_t, std::int32_t) {}

HBITMAP IdleTileBitmap(std::int32_t, std::int32_t, bool) {
    return PlaceholderBitmap;
}

void IdleCloseMap() {}

bool IdleOpenMap(const std::string&) {
    return false;
}

void IdleTileCaption(std::int32_t, std::int32_t, std::string& Text) {
    Text.clear();
}

void IdlePaintRange(std::int32_t, std::int32_t) {}

void InstallIdleBinding() {
    TouchTileProc = IdleTouchTile;
    GetTileBitmapProc = IdleTileBitmap;
    CloseMapProc = IdleCloseMap;
    OpenMapProc = IdleOpenMap;
    GetTileCaptionProc = IdleTileCaption;
    PaintRangeProc = IdlePaintRange;
}

}  // namespace MapCanvas
