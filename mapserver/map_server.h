#pragma once
// The map reader module: the open map level file, its tile cache and the tile loader.
// Module state is plain variables touched only on the GUI thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "mapformat/format.h"
#include "platform/gdi.h"

namespace MapServer {

// The module holds the viewer's one open map over the format's reader: the format's names are
// its names too.
using namespace mapformat;

constexpr int kTileCacheSlots = 71;
// The most slots a paint range can ask for (each holds up to 256 KiB of pixels).
constexpr std::size_t kMaxTileCacheSlots = 65536;

// One cache slot: the tile it holds, its bitmap, its record header and edges, and when it
// was last used.
struct TileSlot {
    std::int32_t Col = 0;
    std::int32_t Row = 0;
    HBITMAP Bitmap = 0;  // 0: the slot holds no tile
    std::array<std::uint8_t, kRecordHeaderBytes> Header{};
    double TileTop = 0.0;
    double TileBottom = 0.0;
    double TileLeft = 0.0;
    double TileRight = 0.0;
    std::uint32_t Stamp = 0;
};

// The cache's slots: the 71 of the array every map starts with, then those that a paint range
// of more tiles adds, numbered on from 71. Indexing, size() and iteration cover them all.
class TTileCache : public std::array<TileSlot, kTileCacheSlots> {
    using Fixed = std::array<TileSlot, kTileCacheSlots>;

public:
    TileSlot& operator[](std::size_t i) {
        return i < kTileCacheSlots ? Fixed::operator[](i) : added_[i - kTileCacheSlots];
    }
    const TileSlot& operator[](std::size_t i) const {
        return i < kTileCacheSlots ? Fixed::operator[](i) : added_[i - kTileCacheSlots];
    }
    std::size_t size() const { return kTileCacheSlots + added_.size(); }

    template <bool Const>
    class Iterator {
        using Cache = std::conditional_t<Const, const TTileCache, TTileCache>;

    public:
        Iterator(Cache* cache, std::size_t at) : cache_(cache), at_(at) {}
        auto& operator*() const { return (*cache_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

    private:
        Cache* cache_;
        std::size_t at_;
    };
    Iterator<false> begin() { return {this, 0}; }
    Iterator<false> end() { return {this, size()}; }
    Iterator<true> begin() const { return {this, 0}; }
    Iterator<true> end() const { return {this, size()}; }

    // Adds zero slots up to `count` slots in all.
    void Grow(std::size_t count) {
        if (count > size()) added_.resize(count - kTileCacheSlots);
    }
    // Drops the slots from `count` (at least 71) on, which hold no bitmap any more.
    void Truncate(std::size_t count) {
        if (count < size()) {
            added_.resize(count - kTileCacheSlots);
            added_.shrink_to_fit();
        }
    }

    // Consecutive paints whose range left a quarter or more of the slots unused, and the
    // most slots any of them asked for.
    int SmallerPaints = 0;
    std::size_t SmallerNeed = 0;

private:
    // The array's own accessors would see only the first 71 slots.
    using Fixed::at;
    using Fixed::back;
    using Fixed::cbegin;
    using Fixed::cend;
    using Fixed::crbegin;
    using Fixed::crend;
    using Fixed::data;
    using Fixed::empty;
    using Fixed::fill;
    using Fixed::front;
    using Fixed::max_size;
    using Fixed::rbegin;
    using Fixed::rend;
    using Fixed::swap;

    std::vector<TileSlot> added_;
};

// The open map (all zero or empty while none is open).
extern double MapTop, MapBottom, MapLeft, MapRight;
extern std::int32_t TileCols, TileRows;
extern std::int32_t MapLevel;
extern std::string MapTitle;  // 8-bit text, Windows-1252
extern std::int64_t MapFileSize;
extern const std::vector<std::int32_t>& TileOffsets;  // the open file's table
extern TTileCache TileCache;
extern bool DecimalCaptions;

// Module start: every slot zero, DecimalCaptions false.
void Initialize();

bool OpenMapFile(const std::string& fileName);
void CloseMapFile();
void LoadTile(TileSlot& slot);

// The tile cache, the map binding of the canvas's hook slots.
void TouchTile(std::int32_t col, std::int32_t row);
HBITMAP GetTileBitmap(std::int32_t col, std::int32_t row, bool moving);
void GetTileCaption(std::int32_t col, std::int32_t row, std::string& text);
// The binding of the paint range: makes room for a paint of cols x rows tiles and for the
// next drag step. While 71 slots hold the range the cache keeps exactly those; a larger range
// grows it at once to (cols + 1) x (rows + 1) slots, and once a few paints in a row have used
// at most three quarters of its slots it gives back what they did not need.
void FitTileCache(std::int32_t cols, std::int32_t rows);

}  // namespace MapServer
