// The tile cache: 71 slots of decoded tiles, filled from the highest free slot down, then
// reusing the least recently used slot. Every scan runs from slot 0 upward.
#include <optional>

#include "mapcanvas/coordinate_text.h"
#include "mapserver/map_server.h"
#include "platform/system.h"

namespace MapServer {

namespace {

bool Holds(const TileSlot& slot, std::int32_t col, std::int32_t row) {
    return slot.Bitmap != 0 && slot.Col == col && slot.Row == row;
}

}  // namespace

void TouchTile(std::int32_t col, std::int32_t row) {
    for (TileSlot& slot : TileCache) {
        if (Holds(slot, col, row)) {
            slot.Stamp = GetTickCount();
            return;
        }
    }
}

HBITMAP GetTileBitmap(std::int32_t col, std::int32_t row, bool /*moving*/) {
    if (col < 0 || col >= TileCols || row < 0 || row >= TileRows) return 0;

    // One tick for the whole call: a slot used within this tick is never a candidate, so a
    // repaint cannot evict the tiles it has just drawn.
    const std::uint32_t now = GetTickCount();
    std::optional<int> free;
    std::optional<int> oldest;
    std::uint32_t least = now;
    for (int i = 0; i < kTileCacheSlots; ++i) {
        TileSlot& slot = TileCache[std::size_t(i)];
        if (slot.Bitmap == 0) {
            free = i;  // the highest-numbered free slot wins
        } else if (slot.Col == col && slot.Row == row) {
            slot.Stamp = now;
            return slot.Bitmap;
        } else if (slot.Stamp < least) {  // strict: the lowest-numbered among equal stamps
            least = slot.Stamp;
            oldest = i;
        }
    }

    int chosen;
    if (free) {
        chosen = *free;
    } else if (oldest) {
        chosen = *oldest;
        TileSlot& victim = TileCache[std::size_t(chosen)];
        DeleteObject(victim.Bitmap);
        victim.Bitmap = 0;
    } else {
        return 0;  // every slot was used within this tick
    }

    TileSlot& slot = TileCache[std::size_t(chosen)];
    slot.Col = col;
    slot.Row = row;
    LoadTile(slot);
    slot.Stamp = now;
    return slot.Bitmap;  // 0 when the load made no bitmap; the slot is then free again
}

void GetTileCaption(std::int32_t col, std::int32_t row, std::string& text) {
    for (const TileSlot& slot : TileCache) {
        if (Holds(slot, col, row)) {
            text = LonToText(DecimalCaptions, slot.TileLeft) + " / " +
                   LatToText(DecimalCaptions, slot.TileTop);
            return;
        }
    }
    text.clear();
}

}  // namespace MapServer
