#pragma once
// The six slots through which the canvas gets its tiles, and the idle binding that serves
// a light green placeholder for every tile. The canvas never talks to the map reader.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gdi.h"

namespace MapCanvas {

using TTouchTileProc = std::function<void(std::int32_t Col, std::int32_t Row)>;
using TGetTileBitmapProc = std::function<HBITMAP(std::int32_t Col, std::int32_t Row, bool Moving)>;
using TCloseMapProc = std::function<void()>;
using TOpenMapProc = std::function<bool(const std::string& MapFileName)>;
using TGetTileCaptionProc = std::function<void(std::int32_t Col, std::int32_t Row, std::string& Text)>;
using TPaintRangeProc = std::function<void(std::int32_t Cols, std::int32_t Rows)>;

extern TTouchTileProc TouchTileProc;
extern TGetTileBitmapProc GetTileBitmapProc;
extern TCloseMapProc CloseMapProc;
extern TOpenMapProc OpenMapProc;
extern TGetTileCaptionProc GetTileCaptionProc;
// Called once per paint, before its first touch, with the columns and rows of the paint
// range, so that a tile source can make room for that many tiles.
extern TPaintRangeProc PaintRangeProc;

constexpr std::uint32_t kPlaceholderPixel = 0x00C0DCC0;
extern std::array<std::uint32_t, 256 * 256> PlaceholderPixels;
extern HBITMAP PlaceholderBitmap;

// Module start, before the map reader's; a second call does nothing.
void Initialize();

void IdleTouchTile(std::int32_t Col, std::int32_t Row);
HBITMAP IdleTileBitmap(std::int32_t Col, std::int32_t Row, bool Moving);
void IdleCloseMap();
bool IdleOpenMap(const std::string& MapFileName);
void IdleTileCaption(std::int32_t Col, std::int32_t Row, std::string& Text);
void IdlePaintRange(std::int32_t Cols, std::int32_t Rows);

// Puts the idle binding into all six slots.
void InstallIdleBinding();

}  // namespace MapCanvas
