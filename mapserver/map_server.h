#pragma once
// The map reader module: the open map level file, its tile cache and the tile loader.
// Module state is plain variables touched only on the GUI thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi.h"

namespace MapServer {

constexpr int kTileCacheSlots = 71;
constexpr int kTileHeaderBytes = 26;

// One cache slot: the tile it holds, its bitmap, its record header and edges, and when it
// was last used.
struct TileSlot {
    std::int32_t Col = 0;
    std::int32_t Row = 0;
    HBITMAP Bitmap = 0;  // 0: the slot holds no tile
    std::array<std::uint8_t, kTileHeaderBytes> Header{};
    double TileTop = 0.0;
    double TileBottom = 0.0;
    double TileLeft = 0.0;
    double TileRight = 0.0;
    std::uint32_t Stamp = 0;
};

// The open map (all zero or empty while none is open).
extern double MapTop, MapBottom, MapLeft, MapRight;
extern std::int32_t TileCols, TileRows;
extern std::int32_t MapLevel;
extern std::string MapTitle;  // 8-bit text, Windows-1252
extern std::int64_t MapFileSize;
extern const std::vector<std::int32_t>& TileOffsets;  // the open file's table
extern std::array<TileSlot, kTileCacheSlots> TileCache;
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

}  // namespace MapServer
