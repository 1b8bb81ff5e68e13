#pragma once
// XYZ tiles of the Web Mercator grid from a map's levels. A level's pixels relate to that grid
// by one scale and one offset per axis (longitude is linear in columns, the Mercator ordinate
// in rows), so a tile is a separable resample of one level: a plain copy where the grids
// coincide, a 2 x 2 average where the level is exactly twice as fine, else a tent filter
// (bilinear, widened when reducing). Pure: level tiles come in through a callback.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "geo/projection.h"

namespace tileserver {

constexpr int kTileSide = 256;
constexpr int kMaxZoomLevel = 30;  // as the routes allow
constexpr int kTilePixels = kTileSide * kTileSide;
// Grids coincide when they differ by at most this many pixels anywhere over the level.
constexpr double kCoincidence = 0.01;
// The most level tiles one XYZ tile may read: bounds the work for zooms far coarser than a
// map's coarsest level. Its memory is one row of them at a time.
constexpr std::int64_t kMaxSourceTiles = 36;

// Where a level lies on the zoom-0 world grid (256 pixels around the world).
struct LevelPlacement {
    double pixelX = 0, pixelY = 0;       // zoom-0 pixels per level pixel
    double left = 0, top = 0;            // zoom-0 pixel of the level's left and top edges
    std::int64_t width = 0, height = 0;  // level pixels
};

// From the level's bounds and grid, through the projection's Mercator ordinate. Throws
// FloatingPointError for bounds no map can have.
LevelPlacement PlaceLevel(const TMapGeometry& map);

// Level pixel coordinate (pixel edges at whole numbers) of output pixel edge i: scale*i + offset.
struct Axis {
    double scale = 1, offset = 0;
};
enum class Resample : std::uint8_t { Copy, Halve, Tent };
struct XyzPlan {
    std::size_t level = 0;  // index into the placements given
    Resample kind = Resample::Tent;
    Axis x, y;
};

// The finest zoom some level serves at its own resolution or finer; -1 when none.
int MaxZoom(std::span<const LevelPlacement> levels);
// The coarsest zoom whose every tile reads no more than kMaxSourceTiles level tiles (coarser
// ones are refused, as for a map of one fine level); MaxZoom when none is coarser.
int MinZoom(std::span<const LevelPlacement> levels);

// The level tiles of zoom z are drawn from: the coarsest at least as fine as the zoom.
std::optional<std::size_t> LevelForZoom(std::span<const LevelPlacement> levels, int z);

// How tile (z, x, y) is drawn: from the coarsest level at least as fine as the zoom. Nullopt
// when no level is that fine, or the tile lies wholly outside the map.
std::optional<XyzPlan> PlanXyzTile(std::span<const LevelPlacement> levels, int z, std::int64_t x, std::int64_t y);

// Fills `out` (kTilePixels pixels 0xAARRGGBB, top row first) with level tile (col, row), and
// returns false when the tile has no picture (it is then drawn transparent).
using TileFetch = std::function<bool(std::int32_t col, std::int32_t row, std::span<std::uint32_t> out)>;

enum class RenderOutcome : std::uint8_t { Drawn, OutsideMap, TooManyTiles };

// Draws a planned tile into `out` (kTilePixels, 0xAARRGGBB not premultiplied): transparent
// where the level has no picture or does not reach.
RenderOutcome RenderXyzTile(const XyzPlan& plan, const LevelPlacement& level, const TileFetch& fetch,
                            std::span<std::uint32_t> out);

}  // namespace tileserver
