#pragma once
// The grids of a pyramid of map levels: each level twice the size of the one below, the top
// level at about the picture's own resolution and the lowest at least one tile.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapformat/level_name.h"
#include "mapwriter/map_input.h"
#include "mapwriter/map_writer.h"
#include "mapwriter/tile_renderer.h"

namespace mapwriter {

constexpr int kFirstPyramidLevel = mapformat::kLowestSiblingLevel;
constexpr int kLastPyramidLevel = mapformat::kHighestSiblingLevel;

struct PyramidLevel {
    int level = 0;
    std::int32_t cols = 0, rows = 0;
};

struct PyramidPlan {
    std::vector<PyramidLevel> levels;  // from firstLevel up
    std::string error;                 // empty when every level can be written
};

// The map covers `map` (inside the picture's placement). Its columns at the top level match
// the picture pixels across the map, rounded to whole tiles at the lowest level; its rows
// keep map pixels square in the Mercator plane.
PyramidPlan PlanPyramid(std::int32_t pictureWidth, const PicturePlacement& placement, const MapBounds& map,
                        int firstLevel, int lastLevel);

// The same for an input whose pixels span `degreesPerPixel` of longitude along a row.
PyramidPlan PlanPyramid(double degreesPerPixel, const MapBounds& map, int firstLevel, int lastLevel);

// The number of tiles of a map grid that meet `extent` (degrees): the tiles that may get a
// picture; the others cannot.
std::int64_t TilesMeeting(const TMapGeometry& map, const MapBounds& extent);

// The grid of a picture of width x height pixels that covers `bounds`, padded to whole tiles:
// the map reaches right and down past the bounds at the picture's own scale, so every picture
// pixel keeps its coordinates. None and the reason when the padding leaves the coordinate range.
std::optional<MapLevelHeader> PaddedHeader(const MapBounds& bounds, std::int32_t width, std::int32_t height,
                                           std::string& error);

// The grid of one level at the input's own resolution, padded to whole tiles: a Mercator picture
// placed by the user keeps its own width and height, any other input gets square Mercator pixels
// at its resolution along a row.
std::optional<MapLevelHeader> OwnResolutionHeader(const MapBounds& bounds, const MapInput& input, std::string& error);

}  // namespace mapwriter
