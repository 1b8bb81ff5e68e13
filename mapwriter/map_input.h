#pragma once
// What the level writers read: a picture of part of the globe that renders any tile of any
// map level on its Mercator rows. Through GDAL any georeferenced raster (raster_input.h);
// without GDAL a plain picture held in memory (PictureInput below), so the viewer's demo map
// builds either way through the same level path.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo/projection.h"
#include "mapwriter/map_writer.h"
#include "mapwriter/tile_renderer.h"

namespace mapwriter {

using ::kEarthRadius;  // of the spherical Mercator plane (geo/projection.h)

enum class Resampling { Average, Bilinear, Cubic, Lanczos };

// "average", "bilinear", "cubic" or "lanczos".
std::optional<Resampling> ResamplingNamed(std::string_view name);

// The input values that become 0 and 255 when colour bands wider than a byte are scaled
// linearly into bytes; one range serves all colour bands, so their balance is kept.
struct ValueRange {
    double low = 0, high = 255;
};

// "LOW to HIGH" with as many digits as tell the two ends apart, at least six: 1e8 and
// 100000003 are "100000000 to 100000003", not "1e+08 to 1e+08".
std::string ValueRangeText(const ValueRange& range);

// What a tile holds: no input pixel at all, some (the rest is kNoDataFill), or only input.
enum class TileCoverage { Empty, Partial, Full };

// The grey that stands where a partly covered tile has no input: the grey a reader gives a
// tile without picture, so the two meet without a seam.
constexpr std::uint32_t kNoDataFill = 0x7F7F7F;

// A level's pixels before they meet the grey: 0xAARRGGBB, the colour not multiplied by its
// alpha, alpha 0 where the input has no data. Lower levels of a pyramid are made from these.
constexpr std::uint32_t kAlphaShift = 24;

// Leaves the pixels of a resized buffer unset: every path that fills a row or strip writes all
// of it, and clearing megabytes per strip first costs as much as some of the passes.
template <class T>
struct UnsetPixels : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetPixels<U>;
    };
    UnsetPixels() = default;
    template <class U>
    UnsetPixels(const UnsetPixels<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using ScratchBuffer = std::vector<T, UnsetPixels<T>>;
using PixelBuffer = ScratchBuffer<std::uint32_t>;

// Makes a buffer that a thread keeps from block to block hold `size` unset elements. Past its
// capacity it starts afresh at twice that or more, without copying what it held: blocks that
// grow a little at a time then cost a few fresh allocations, not a copy and new pages each.
template <class T>
void ResizeScratch(ScratchBuffer<T>& buffer, std::size_t size) {
    if (size > buffer.capacity()) {
        ScratchBuffer<T> fresh;
        fresh.reserve(std::max(size, 2 * buffer.capacity()));
        buffer.swap(fresh);
    }
    buffer.resize(size);
}

// A rectangle of tiles of a map level, which an input renders in one piece.
struct TileBlock {
    std::int32_t firstCol = 0, firstRow = 0, cols = 1, rows = 1;
    std::int32_t Width() const { return cols * kTileSide; }  // in pixels
};

// Packs planes of `width` x `height` bytes (`colourBands` of them, 1 for grey or 3 for red,
// green and blue, then one of alpha) into alpha pixels, lines `stride` pixels apart.
void PackPlanes(std::span<const std::uint8_t> planes, int colourBands, std::int32_t width, std::int32_t height,
                std::span<std::uint32_t> rgba, std::size_t stride);

// Turns tile `tileCol` of a block of alpha pixels (`rgba`, lines of `width` pixels) into
// pixels: where alpha is 0 kNoDataFill, where it is partial the colour over that grey.
TileCoverage ComposeBlockTile(std::span<const std::uint32_t> rgba, std::int32_t width, std::int32_t tileCol,
                              std::int32_t tileRow, std::span<std::uint32_t> pixels);

// The same for the planes of one tile (PackPlanes with kTileSide lines).
TileCoverage ComposeTile(std::span<const std::uint8_t> planes, int colourBands, std::span<std::uint32_t> pixels);

class MapInput {
public:
    virtual ~MapInput() = default;

    virtual std::int32_t Width() const = 0;
    virtual std::int32_t Height() const = 0;

    // The input's extent in degrees, its latitudes clipped to the Mercator rows' reach
    // (+-85.051129); nullopt and the reason when it has none there. Longitudes lie within
    // -180 to 180 but for an input across the antimeridian, whose east edge lies past 180;
    // an input all the way round (0 to 360) is the world from -180 to 180.
    virtual std::optional<MapBounds> Extent(std::string& error) const = 0;

    // Degrees of longitude that one input pixel spans along a row at the input's centre:
    // what a map level needs to match the input's resolution.
    virtual double DegreesPerPixel() const = 0;

    // Where the user placed the input; nullopt when it came with its own georeferencing.
    virtual std::optional<PicturePlacement> Placement() const = 0;

    // The range its colour values are scaled from; nullopt when they are bytes taken as they are.
    virtual std::optional<ValueRange> Scaling() const { return std::nullopt; }

    // Fills `rgba` (block.rows * kTileSide lines of block.Width() alpha pixels, top line
    // first, each line `stride` pixels after the one before) with a block of tiles of `map`,
    // in one piece, as tile by tile up to the resampler's rounding. A map on the input's own
    // Mercator grid gets the input's pixels unchanged. Safe to call from several threads at
    // once; throws std::runtime_error when the input cannot be read.
    virtual void RenderBlock(const TMapGeometry& map, const TileBlock& block, Resampling resampling,
                             std::span<std::uint32_t> rgba, std::size_t stride) const = 0;

    // Whether RenderBlock resamples `map` with `resampling` one axis at a time, at a fraction
    // of a general warp's cost, so that a second pass over a level is cheap.
    virtual bool WarpsByAxes(const TMapGeometry&, Resampling) const { return false; }

    // Fills kTilePixels values 0x00RRGGBB (top row first) with tile (col, row) of `map`,
    // over the grey where the input has no data.
    TileCoverage Render(const TMapGeometry& map, std::int32_t col, std::int32_t row, Resampling resampling,
                        std::span<std::uint32_t> pixels) const;
};

// A picture in memory placed by its bounds, rendered with the writer's own resampler (area
// average when reducing, bilinear when enlarging); the resampling argument is not used.
class PictureInput : public MapInput {
public:
    PictureInput(Picture picture, const PicturePlacement& placement)
        : picture_(std::move(picture)), placement_(placement) {}

    std::int32_t Width() const override { return picture_.width; }
    std::int32_t Height() const override { return picture_.height; }
    std::optional<MapBounds> Extent(std::string& error) const override;
    double DegreesPerPixel() const override;
    std::optional<PicturePlacement> Placement() const override { return placement_; }
    void RenderBlock(const TMapGeometry& map, const TileBlock& block, Resampling resampling,
                     std::span<std::uint32_t> rgba, std::size_t stride) const override;

private:
    Picture picture_;
    PicturePlacement placement_;
};

}  // namespace mapwriter
