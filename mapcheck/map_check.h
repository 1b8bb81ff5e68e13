#pragma once
// The checks behind `tessellor-cli validate`: everything in a map level file that the viewer
// would show as something other than the picture it holds, one finding per problem.
//   - the file cannot be opened as a map (the reader's refusal);
//   - header bounds that make a coordinate conversion fail: a latitude at or beyond +-90
//     degrees (MercatorY), equal top and bottom or equal left and right (GeoToPixel);
//   - per tile: a record outside the file, too short, without magic (except one zero header,
//     the writer's tile without picture), with a truncated palette
//     or a code stream that ends early, and a stream that draws palette entries beyond the
//     record's colour count (drawn black).
// Each distinct record is checked once, the file read in offset order through one window,
// so time and memory follow the file and its tiles, not the size of its table.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mapformat/map_level_file.h"

namespace mapcheck {

struct Finding {
    std::int64_t tile = -1;  // table index of the tile; -1 for the file or its header
    std::int32_t col = 0, row = 0;
    std::string text;  // e.g. "tile 3,0: record has no BQM magic"
    // The problem without the tile's details, the same for every tile that has it; empty for
    // the file or its header.
    std::string kind;
};

// The header's bounds that no map can have, in validate's words ("header: MapTop ..."); empty
// when every coordinate conversion takes them. The GDAL driver refuses a file with any.
std::vector<std::string> HeaderBoundsProblems(const mapformat::MapLevelHeader& header);

// Checks an open map and reports each finding, header first, then tiles in table order.
// Returns the number of findings.
std::int64_t CheckMap(const mapformat::MapLevelFile& map, const std::function<void(const Finding&)>& report);

// Opens the file and checks it; a file that does not open is one finding.
std::int64_t CheckMapFile(const std::string& path, const std::function<void(const Finding&)>& report);

}  // namespace mapcheck
