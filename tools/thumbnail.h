#pragma once
// A small picture of a whole map for file managers: the map scaled to fit a square, made from
// the smallest level of the map that is large enough, so a thumbnail of a huge level decodes
// only a handful of tiles. Work and memory are bounded whatever the file holds.
#include <cstdint>
#include <string>
#include <vector>

#include "mapformat/map_level_file.h"

namespace thumbnail {

constexpr int kMaxSize = 1024;  // the largest thumbnail size desktops ask for
// At most this many tiles are decoded. A level with more tiles (a map without its lower
// levels) is shown as a mosaic of evenly spread tiles, each scaled whole into its cell.
constexpr std::int64_t kMaxDecodedTiles = 256;
constexpr int kMosaicSide = 16;  // kMosaicSide^2 == kMaxDecodedTiles

// The level a thumbnail is made from.
struct LevelChoice {
    std::string path;
    std::int32_t cols = 0, rows = 0;
};

// Among the file and its sibling levels (same folder, same name but for two level digits
// before the extension, same stored bounds) the smallest whose longer side is at least `size`
// pixels, else the largest. Empty path when the file itself is no readable map.
LevelChoice ChooseLevel(const std::string& path, int size, std::string& error);

// That rule for two levels: whether `level` makes a better thumbnail of `size` than `than`.
bool BetterLevel(const LevelChoice& level, const LevelChoice& than, int size);

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;  // 0xAARRGGBB, not premultiplied, top row first
    std::int64_t decodedTiles = 0;
};

// The thumbnail of the map at `path`, its longer side `size` (1 to kMaxSize) pixels or the
// level's own when that is smaller (never scaled up), each pixel the average of the map
// pixels it covers, and as transparent as the share of them in tiles without a picture.
// Empty (width 0) with a reason in `error` when the file cannot be read or shows nothing.
Picture MakeThumbnail(const std::string& path, int size, std::string& error);

// The same thumbnail of one level already open, for a caller that chose it itself.
Picture ThumbnailOf(const mapformat::MapLevelFile& level, int size, std::string& error);

}  // namespace thumbnail
