/*
 * Copies the open map's edges and grid into a snapshot, which does not follow later opens or
 * closes.
 */
#include "mapserver/open_map.h"

#include "mapserver/map_server.h"

TMapGeometry OpenMapGeometry() {
    TMapGeometry map;
    map.MapTop = MapServer::MapTop;
    map.MapBottom = MapServer::MapBottom;
    map.MapLeft = MapServer::MapLeft;
    map.MapRight = MapServer::MapRight;
    map.TileCols = MapServer::TileCols;
    map.TileRows = MapServer::TileRows;
    return map;
}
