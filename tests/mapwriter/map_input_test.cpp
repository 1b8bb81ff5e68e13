// The picture input of builds without GDAL: a Mercator picture on the map's own grid comes
// through pixel for pixel with grey beyond it, and a plate carree picture reaching the poles
// renders through the resampler instead of failing on the poles' Mercator ordinate.
#include "mapwriter/map_input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using mapwriter::Picture;
using mapwriter::PictureInput;
using mapwriter::SourceProjection;
using mapwriter::TileCoverage;

Picture Numbered(std::int32_t width, std::int32_t height) {
    Picture picture{width, height, {}};
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) picture.pixels.push_back(std::uint32_t(x) << 12 | std::uint32_t(y));
    return picture;
}

TEST(PictureInput, CopiesAMercatorPictureOnTheMapsGridAndFillsBeyondIt) {
    // 300 x 200 pixels between 60 and 40 N, 10 and 30 E; the map reaches on to whole tiles
    // at the picture's scale, as encode pads it.
    const PictureInput input(Numbered(300, 200), {{60, 40, 10, 30}, SourceProjection::Mercator});
    const double yTop = MercatorY(60), yBottom = MercatorY(40);
    const double paddedBottom =
        std::atan(std::sinh(yTop - (yTop - yBottom) * 256 / 200)) * 180 / 3.14159265358979323846;
    const TMapGeometry map{60, paddedBottom, 10, 10 + 20 * 512.0 / 300, 2, 1};
    std::vector<std::uint32_t> pixels(mapformat::kTilePixels);
    struct Case {
        const char* name;
        std::int32_t col;
        TileCoverage coverage;
        int x, y;  // a pixel of the tile
        std::uint32_t expected;
    } cases[] = {
        {"inside the picture", 0, TileCoverage::Partial, 17, 33, 17u << 12 | 33u},
        {"below the picture", 0, TileCoverage::Partial, 17, 230, mapwriter::kNoDataFill},
        {"the second column of tiles", 1, TileCoverage::Partial, 10, 5, 266u << 12 | 5u},
        {"right of the picture", 1, TileCoverage::Partial, 100, 5, mapwriter::kNoDataFill},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input.Render(map, c.col, 0, mapwriter::Resampling::Average, pixels), c.coverage) << c.name;
        EXPECT_EQ(pixels[std::size_t(c.y * 256 + c.x)], c.expected) << c.name;
    }
}

TEST(PictureInput, RendersAPlateCarreeWorldReachingThePoles) {
    Picture world{4, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x101010, 0x202020, 0x303030, 0x404040}};
    const PictureInput input(std::move(world), {{90, -90, -180, 180}, SourceProjection::PlateCarree});
    const TMapGeometry map{85.0511, -85.0511, -180, 180, 1, 1};
    std::vector<std::uint32_t> pixels(mapformat::kTilePixels);
    EXPECT_EQ(input.Render(map, 0, 0, mapwriter::Resampling::Average, pixels), TileCoverage::Full);
    EXPECT_EQ(pixels[0], 0xFF0000u) << "the north-west corner";
    std::string error;
    const auto extent = input.Extent(error);
    ASSERT_TRUE(extent) << error;
    EXPECT_EQ(extent->top, mapwriter::kMaxLatitude);
}

}  // namespace
