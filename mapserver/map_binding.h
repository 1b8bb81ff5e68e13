#pragma once
// The map binding: the canvas's hook slots served by the open map and its tile cache. The
// window installs it after a successful open, and so do the tools that paint a map.
#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_server.h"

namespace MapServer {

inline void InstallMapBinding() {
    MapCanvas::TouchTileProc = TouchTile;
    MapCanvas::GetTileBitmapProc = GetTileBitmap;
    MapCanvas::CloseMapProc = CloseMapFile;
    MapCanvas::OpenMapProc = OpenMapFile;
    MapCanvas::GetTileCaptionProc = GetTileCaption;
    MapCanvas::PaintRangeProc = FitTileCache;
}

}  // namespace MapServer
