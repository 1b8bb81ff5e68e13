/*
 * Turns source pixels into finished map tiles in two stages. Pixels are first gathered as
 * 0xAARRGGBB, either packed from separate planes or drawn by an input's RenderBlock, and then
 * ComposeBlockTile lays them over the no-data grey and reports how much of the tile was covered.
 * ComposeTile and MapInput::Render are one-tile paths through those stages, so grey and coverage
 * follow the same rule for both. The in-memory picture either copies its pixels straight across,
 * when its grid matches the map's, or has a TileRenderer resample them tile by tile.
 */
#include "mapwriter/map_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mapwriter {

// The match is exact and case-sensitive: "Cubic" or an empty name gives nullopt, and the caller
// decides what that means.
std::optional<Resampling> ResamplingNamed(std::string_view name) {
    if (name == "average") return Resampling::Average;
    if (name == "bilinear") return Resampling::Bilinear;
    if (name == "cubic") return Resampling::Cubic;
    if (name == "lanczos") return Resampling::Lanczos;
    return std::nullopt;
}

TileCoverage ComposeBlockTile(std::span<const std::uint32_t> rgba, std::int32_t width, std::int32_t tileCol,
                              std::int32_t tileRow, std::span<std::uint32_t> pixels) {
    constexpr std::uint32_t grey = kNoDataFill & 0xFF;
    std::size_t covered = 0, empty = 0;
    for (std::size_t y = 0; y < std::size_t(kTileSide); ++y) {
        const std::uint32_t* line =
            &rgba[(std::size_t(tileRow) * kTileSide + y) * std::size_t(width) + std::size_t(tileCol) * kTileSide];
        // The output is one tile with no gap between its lines, whereas the input line is found
        // through the width of the whole block.
        std::uint32_t* out = &pixels[y * kTileSide];
        // Most lines are wholly opaque: their colours are copied as they are, four a step in a
        // pass that also finds whether they are; the other lines are done again pixel by pixel.
        using Words = std::uint32_t __attribute__((vector_size(16)));
        // Starts as all ones so that ANDing in each pixel leaves alpha 0xFF only if every pixel of
        // the line had it. Stepping by four relies on kTileSide being a multiple of 4.
        Words all = ~Words{};
        for (std::size_t x = 0; x < std::size_t(kTileSide); x += 4) {
            Words four;
            std::memcpy(&four, line + x, sizeof four);
            all &= four, four &= 0xFFFFFFu;
            std::memcpy(out + x, &four, sizeof four);
        }
        if ((all[0] & all[1] & all[2] & all[3]) >> kAlphaShift == 0xFF) {
            covered += std::size_t(kTileSide);
            continue;
        }
        // Writes every pixel of the line again, since the pass above left bare colours even where
        // alpha is below 255. Nothing was counted for this line yet, so no pixel counts twice.
        for (std::size_t x = 0; x < std::size_t(kTileSide); ++x) {
            const std::uint32_t p = line[x], a = p >> kAlphaShift;
            if (a == 255) {
                ++covered;
                out[x] = p & 0xFFFFFFu;
            } else if (a == 0) {
                ++empty;
                out[x] = kNoDataFill;
            } else {
                std::uint32_t pixel = 0;
                for (int shift = 16; shift >= 0; shift -= 8) {
                    const std::uint32_t c = (p >> shift) & 0xFF;
                    // Adding 127 before dividing by 255 rounds to nearest. Colour 200 at alpha 128
                    // over grey 127 gives (25600 + 16129 + 127) / 255 = 164. Going from red down
                    // to blue leaves the top byte 0.
                    pixel = pixel << 8 | (c * a + grey * (255 - a) + 127) / 255;
                }
                out[x] = pixel;
            }
        }
    }
    // Partly transparent pixels add to neither count, so a tile made wholly of them is Partial.
    if (empty == std::size_t(kTilePixels)) return TileCoverage::Empty;
    return covered == std::size_t(kTilePixels) ? TileCoverage::Full : TileCoverage::Partial;
}

void PackPlanes(std::span<const std::uint8_t> planes, int colourBands, std::int32_t width, std::int32_t height,
                std::span<std::uint32_t> rgba, std::size_t stride) {
    const std::size_t plane = std::size_t(width) * std::size_t(height);
    const std::uint8_t* red = planes.data();
    // Grey input points all three colours at its single plane. Alpha follows the last colour
    // plane: with 10 x 5 pixels it starts at byte 50 for grey and at byte 150 for three colours.
    const std::uint8_t* green = colourBands == 3 ? red + plane : red;
    const std::uint8_t* blue = colourBands == 3 ? red + 2 * plane : red;
    const std::uint8_t* alpha = red + plane * std::size_t(colourBands);
    for (std::size_t y = 0; y < std::size_t(height); ++y)
        for (std::size_t x = 0, i = y * std::size_t(width); x < std::size_t(width); ++x, ++i)
            rgba[y * stride + x] = std::uint32_t(alpha[i]) << kAlphaShift | std::uint32_t(red[i]) << 16 |
                                   std::uint32_t(green[i]) << 8 | blue[i];
}

TileCoverage ComposeTile(std::span<const std::uint8_t> planes, int colourBands, std::span<std::uint32_t> pixels) {
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(kTilePixels));
    PackPlanes(planes, colourBands, kTileSide, kTileSide, rgba, kTileSide);
    return ComposeBlockTile(rgba, kTileSide, 0, 0, pixels);
}

TileCoverage MapInput::Render(const TMapGeometry& map, std::int32_t col, std::int32_t row, Resampling resampling,
                              std::span<std::uint32_t> pixels) const {
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(kTilePixels));
    RenderBlock(map, {col, row, 1, 1}, resampling, rgba, kTileSide);
    return ComposeBlockTile(rgba, kTileSide, 0, 0, pixels);
}

std::optional<MapBounds> PictureInput::Extent(std::string& error) const {
    MapBounds b = placement_.bounds;
    // A picture from 89 down to 86 degrees gets a top of about 85.05, below its bottom, which the
    // next test reports as nothing left. Longitudes pass through unchanged.
    b.top = std::min(b.top, kMaxLatitude), b.bottom = std::max(b.bottom, -kMaxLatitude);
    if (b.top <= b.bottom) {
        error = "it lies wholly beyond 85.051129 degrees of latitude, where Mercator rows end";
        return std::nullopt;
    }
    return b;
}

double PictureInput::DegreesPerPixel() const {
    return (placement_.bounds.right - placement_.bounds.left) / picture_.width;
}

void PictureInput::RenderBlock(const TMapGeometry& map, const TileBlock& block, Resampling,
                               std::span<std::uint32_t> rgba, std::size_t stride) const {
    const auto put = [&](std::int32_t tileCol, std::int32_t tileRow, int x, int y, std::uint32_t pixel) {
        rgba[(std::size_t(tileRow) * kTileSide + std::size_t(y)) * stride + std::size_t(tileCol) * kTileSide +
             std::size_t(x)] = pixel;
    };
    // The renderer takes tile numbers of the whole map, while put takes them relative to the
    // block. The one tile buffer is reused for each tile in turn.
    const auto resampled = [&] {
        const TileRenderer renderer(picture_, placement_, map);
        std::vector<std::uint32_t> tile(static_cast<std::size_t>(kTilePixels));
        for (std::int32_t r = 0; r < block.rows; ++r)
            for (std::int32_t c = 0; c < block.cols; ++c) {
                renderer.Render(block.firstCol + c, block.firstRow + r, tile);
                for (int y = 0; y < kTileSide; ++y)
                    for (int x = 0; x < kTileSide; ++x)
                        put(c, r, x, y, tile[std::size_t(y * kTileSide + x)] | 0xFF000000u);
            }
    };
    // A Mercator picture on the map's own grid is copied pixel for pixel, without data beyond
    // it. (A plate carree picture may reach the poles, where there is no Mercator ordinate.)
    if (placement_.projection != SourceProjection::Mercator) return resampled();
    const MapBounds& b = placement_.bounds;
    const double mapWidth = double(map.TileCols) * kTileSide, mapHeight = double(map.TileRows) * kTileSide;
    // Picture pixels per map pixel, which is 1 when both grids have the same resolution.
    const double scaleX = (map.MapRight - map.MapLeft) / mapWidth * picture_.width / (b.right - b.left);
    const double yTop = MercatorY(b.top), yBottom = MercatorY(b.bottom);
    const double scaleY =
        (MercatorY(map.MapTop) - MercatorY(map.MapBottom)) / mapHeight * picture_.height / (yTop - yBottom);
    // Where the map's top left corner falls in picture pixels, negative when the map starts west
    // or north of the picture. A map from -180 and a 100 pixel wide picture from -170 to -160 give
    // -100, so map column 100 reads picture column 0.
    const double firstX = (map.MapLeft - b.left) / (b.right - b.left) * picture_.width;
    const double firstY = (yTop - MercatorY(map.MapTop)) / (yTop - yBottom) * picture_.height;
    // Multiplying the scale error by the map's size gives the drift built up across the whole map,
    // which must stay under a thousandth of a pixel. At 1024 pixels an error of 1e-6 already
    // drifts 0.001024 and is resampled.
    const bool aligned = std::abs(scaleX - 1) * mapWidth < 1e-3 && std::abs(scaleY - 1) * mapHeight < 1e-3 &&
                         std::abs(firstX - std::round(firstX)) < 1e-3 && std::abs(firstY - std::round(firstY)) < 1e-3;
    if (!aligned) return resampled();
    for (std::int32_t r = 0; r < block.rows; ++r)
        for (std::int32_t c = 0; c < block.cols; ++c)
            for (int y = 0; y < kTileSide; ++y)
                for (int x = 0; x < kTileSide; ++x) {
                    // Widened to 64 bits before multiplying by the tile side, so that pixel
                    // positions on deep levels do not overflow. They may be negative, hence the
                    // bounds test before indexing.
                    const auto px = std::int64_t(std::round(firstX)) + std::int64_t(block.firstCol + c) * kTileSide + x;
                    const auto py = std::int64_t(std::round(firstY)) + std::int64_t(block.firstRow + r) * kTileSide + y;
                    const bool inside = px >= 0 && py >= 0 && px < picture_.width && py < picture_.height;
                    // The 0 written outside the picture has alpha 0, which ComposeBlockTile later
                    // turns into grey.
                    put(c, r, x, y,
                        inside ? picture_.pixels[std::size_t(py) * std::size_t(picture_.width) + std::size_t(px)] |
                                     0xFF000000u
                               : 0);
                }
}

std::string ValueRangeText(const ValueRange& range) {
    constexpr int kFewestDigits = 6, kMostDigits = 17;  // %g's own, and enough for any double
    char low[32], high[32];
    for (int digits = kFewestDigits; digits <= kMostDigits; ++digits) {
        std::snprintf(low, sizeof low, "%.*g", digits, range.low);
        std::snprintf(high, sizeof high, "%.*g", digits, range.high);
        // Equal ends stop at six digits, as no precision would separate them. For 1e8 and
        // 100000003 both texts read "1e+08" up to eight digits and first differ at nine.
        if (std::strcmp(low, high) != 0 || range.low == range.high) break;
    }
    return std::string(low) + " to " + high;
}

}  // namespace mapwriter
