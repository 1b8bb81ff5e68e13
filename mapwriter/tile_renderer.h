#pragma once
// Renders the tiles of a map level from a picture of part of the globe: each map pixel is
// the area average of the picture pixels under it where it covers more than one of them in
// a direction, and a bilinear sample where it covers less. Picture rows may be linear in
// latitude (plate carree) or in the Mercator ordinate; the map's rows are Mercator-linear,
// as the reader's projection places them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "geo/projection.h"
#include "mapwriter/map_writer.h"

namespace mapwriter {

// 0x00RRGGBB pixels, rows top first.
struct Picture {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

enum class SourceProjection { PlateCarree, Mercator };

// Where a picture lies: its outer edges and how its rows follow latitude.
struct PicturePlacement {
    MapBounds bounds;
    SourceProjection projection = SourceProjection::Mercator;
};

// Empty when the placement is usable, else the reason: latitudes within +-90 degrees for a
// plate carree picture and within +-85.051129 for a Mercator one, top above bottom, left left
// of right.
std::string CheckPlacement(const PicturePlacement& placement);

class TileRenderer {
public:
    // The picture must outlive the renderer.
    TileRenderer(const Picture& picture, const PicturePlacement& placement, const TMapGeometry& map);

    // Fills kTilePixels values, top row first. Safe to call from several threads.
    void Render(std::int32_t col, std::int32_t row, std::span<std::uint32_t> out) const;

private:
    // Picture pixels first..first+weights.size()-1 with their normalised weights.
    struct Taps {
        std::int32_t first = 0;
        std::vector<float> weights;
    };
    static Taps TapsFor(double from, double to, std::int32_t size);
    double PictureX(std::int32_t mapX) const;
    double PictureY(std::int32_t mapY) const;

    const Picture& picture_;
    PicturePlacement placement_;
    TMapGeometry map_;
    double mercatorTop_ = 0, mercatorBottom_ = 0;
};

}  // namespace mapwriter
