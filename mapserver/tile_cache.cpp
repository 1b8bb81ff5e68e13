// The tile cache: 71 slots of decoded tiles, or as many as a large paint range needs, filled
// from the highest free slot down, then reusing the least recently used slot. Every scan runs
// from slot 0 upward.
#include <algorithm>
#include <optional>

#include "geo/coordinate_text.h"
#include "mapserver/map_server.h"
#include "platform/system.h"

namespace MapServer {

namespace {

bool Holds(const TileSlot& slot, std::int32_t col, std::int32_t row) {
    return slot.Bitmap != 0 && slot.Col == col && slot.Row == row;
}

// Paints in a row that must leave slots unused before the cache gives them back, so that a
// range that wavers by a column or row while dragging does not make it shrink and grow.
constexpr int kShrinkAfterPaints = 3;

// Slots for a paint range of cols x rows tiles and the step after it.
std::size_t SlotsFor(std::int32_t cols, std::int32_t rows) {
    const std::int64_t tiles = std::int64_t(cols) * std::int64_t(rows);
    if (tiles <= kTileCacheSlots) return kTileCacheSlots;
    const std::int64_t withStep = (std::int64_t(cols) + 1) * (std::int64_t(rows) + 1);
    return std::size_t(std::min<std::int64_t>(withStep, std::int64_t(kMaxTileCacheSlots)));
}

// Cuts the cache to `count` slots. The tiles of the slots cut off move into a free slot below
// `count`, else into the one used least recently if that is older than they are; the rest
// are dropped.
void ShrinkTileCache(std::size_t count) {
    for (std::size_t i = count; i < TileCache.size(); ++i) {
        TileSlot& moving = TileCache[i];
        if (moving.Bitmap == 0) continue;
        std::optional<std::size_t> free;
        std::optional<std::size_t> oldest;
        std::uint32_t least = moving.Stamp;
        for (std::size_t j = 0; j < count; ++j) {
            const TileSlot& slot = TileCache[j];
            if (slot.Bitmap == 0) {
                free = j;
            } else if (slot.Stamp < least) {
                least = slot.Stamp;
                oldest = j;
            }
        }
        const std::optional<std::size_t> into = free ? free : oldest;
        if (!into) {
            DeleteObject(moving.Bitmap);
            moving = TileSlot{};
            continue;
        }
        TileSlot& place = TileCache[*into];
        if (place.Bitmap != 0) DeleteObject(place.Bitmap);
        place = moving;
        moving = TileSlot{};
    }
    TileCache.Truncate(count);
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
    std::optional<std::size_t> free;
    std::optional<std::size_t> oldest;
    std::uint32_t least = now;
    for (std::size_t i = 0; i < TileCache.size(); ++i) {
        TileSlot& slot = TileCache[i];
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

    std::size_t chosen;
    if (free) {
        chosen = *free;
    } else if (oldest) {
        chosen = *oldest;
        TileSlot& victim = TileCache[chosen];
        DeleteObject(victim.Bitmap);
        victim.Bitmap = 0;
    } else {
        return 0;  // every slot was used within this tick
    }

    TileSlot& slot = TileCache[chosen];
    slot.Col = col;
    slot.Row = row;
    LoadTile(slot);
    slot.Stamp = now;
    return slot.Bitmap;  // 0 when the load made no bitmap; the slot is then free again
}

void GetTileCaption(std::int32_t col, std::int32_t row, std::string& text) {
    for (const TileSlot& slot : TileCache) {
        if (Holds(slot, col, row)) {
            text = LonToText(DecimalCaptions, slot.TileLeft) + " / " + LatToText(DecimalCaptions, slot.TileTop);
            return;
        }
    }
    text.clear();
}

void FitTileCache(std::int32_t cols, std::int32_t rows) {
    if (cols <= 0 || rows <= 0) return;
    const std::size_t want = SlotsFor(cols, rows);
    if (want > TileCache.size()) {
        TileCache.Grow(want);
        TileCache.SmallerPaints = 0;
        return;
    }
    if (want > TileCache.size() / 4 * 3) {
        TileCache.SmallerPaints = 0;
        return;
    }
    TileCache.SmallerNeed = TileCache.SmallerPaints == 0 ? want : std::max(TileCache.SmallerNeed, want);
    if (++TileCache.SmallerPaints < kShrinkAfterPaints) return;
    ShrinkTileCache(TileCache.SmallerNeed);
    TileCache.SmallerPaints = 0;
}

}  // namespace MapServer
