#pragma once
// The writer's input through GDAL: any raster GDAL opens (RGB, palette or grey, with an alpha
// band, a mask or a nodata value; bytes, wider integers or floats), placed on the globe by its own
// georeferencing or by one the user gives, and warped a block of tiles at a time onto a map
// level's Mercator rows. Each block reads only the window of the input under it, from the
// input's overviews where they suffice, so memory follows the block and not the input. A
// latitude/longitude grid is read through pieces decoded once and shared by every thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "geo/projection.h"
#include "mapwriter/grid_warp.h"
#include "mapwriter/map_input.h"
#include "mapwriter/piece_cache.h"
#include "mapwriter/write_outcome.h"

namespace mapwriter {

class RasterInput : public MapInput {
public:
    struct Options {
        // Replaces the input's own georeferencing.
        std::optional<PicturePlacement> placement;
        // Places an input that has no georeferencing of its own.
        std::optional<PicturePlacement> fallback;
        // Replaces the range that colour bands wider than a byte are scaled from, which
        // otherwise comes from the input's statistics; given, it applies to bytes too.
        std::optional<ValueRange> scale;
    };

    // Opens `path`; nullptr and the reason when GDAL cannot read it or cannot place it.
    static std::unique_ptr<RasterInput> Open(const std::string& path, const Options& options, WriteError& error);
    ~RasterInput();
    RasterInput(const RasterInput&) = delete;
    RasterInput& operator=(const RasterInput&) = delete;

    std::int32_t Width() const override { return width_; }
    std::int32_t Height() const override { return height_; }
    std::optional<MapBounds> Extent(std::string& error) const override;
    double DegreesPerPixel() const override { return degreesPerPixel_; }
    std::optional<PicturePlacement> Placement() const override { return placement_; }
    std::optional<ValueRange> Scaling() const override { return range_; }
    void RenderBlock(const TMapGeometry& map, const TileBlock& block, Resampling resampling,
                     std::span<std::uint32_t> rgba, std::size_t stride) const override;
    bool WarpsByAxes(const TMapGeometry& map, Resampling resampling) const override;

private:
    RasterInput() = default;
    struct Pool;
    // The block warp one axis at a time, where the input is a plain latitude/longitude grid
    // and the filter and scale are ones it does.
    std::optional<GridWarp> PlanByAxes(const TMapGeometry& map, const TileBlock& block, Resampling resampling) const;

    std::int32_t width_ = 0, height_ = 0;
    int colourBands_ = 3;  // 1 (grey) or 3; an alpha band, where present, follows them
    bool mercator_ = false;
    double geoTransform_[6] = {};
    double degreesPerPixel_ = 0;
    std::string sourceWkt_;
    std::optional<PicturePlacement> placement_;
    std::optional<ValueRange> range_;  // unset: the colour bands are bytes taken as they are
    std::optional<LatLonGrid> grid_;
    std::unique_ptr<Pool> pool_;
    // The grid's bytes, for the warp by axes; after the pool, whose datasets it reads through.
    std::unique_ptr<PieceCache> pieces_;
};

}  // namespace mapwriter
