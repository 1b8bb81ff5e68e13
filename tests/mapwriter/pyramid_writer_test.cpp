// A pyramid written in one pass: each lower level matches, tile by tile, a direct box average
// of the input onto its grid; tiles without any data above stay without picture at every
// level and for every filter; the bytes are the same for any thread count and strip width.
#include "mapwriter/pyramid_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mapformat/level_name.h"
#include "mapformat/map_level_file.h"
#include "mapwriter/pyramid_plan.h"
#include "tests/support/map_fixture.h"

namespace {

namespace fs = std::filesystem;
using mapformat::kTileSide;
using mapwriter::Resampling;

// Levels 1-3 over 50-40 N, 10-30 E: 1 x 1, 2 x 2 and 4 x 4 tiles.
constexpr int kTop = 3, kTopTiles = 4, kTopPixels = kTopTiles * kTileSide;
const mapwriter::MapBounds kBounds{50, 40, 10, 30};

std::vector<mapwriter::PyramidLevelFile> Levels(const fs::path& folder) {
    std::vector<mapwriter::PyramidLevelFile> levels;
    for (int level = 1; level <= kTop; ++level) {
        const std::int32_t tiles = kTopTiles >> (kTop - level);
        levels.push_back({folder / mapformat::LevelFileName("map", level),
                          {tiles, tiles, 50000000, 40000000, 10000000, 30000000, level, ""},
                          std::int64_t(tiles) * tiles});
    }
    return levels;
}

std::vector<std::uint8_t> Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of a level file, in tile order, as the reader finds them through its table.
std::vector<std::vector<std::uint8_t>> Records(const fs::path& file) {
    mapformat::MapLevelFile map;
    EXPECT_EQ(map.Open(file.string()), mapformat::MapOutcome::Ok) << file;
    std::vector<std::vector<std::uint8_t>> records;
    for (std::int64_t i = 0; i < std::int64_t(map.Offsets().size()); ++i)
        records.push_back(map.ReadRecord(map.Locate(i)));
    return records;
}

// A picture on the top level's own grid whose 2 x 2 and 4 x 4 blocks average to whole
// numbers: each channel is 4 w + c, w random per 2 x 2 block and c a pattern summing to 4,
// turned per channel, so that a block taken one pixel off, a swapped tile or channel shows.
mapwriter::Picture BlockPicture() {
    mapwriter::Picture picture{kTopPixels, kTopPixels, {}};
    constexpr std::uint32_t pattern[4] = {0, 1, 2, 1};
    for (std::uint32_t y = 0; y < std::uint32_t(kTopPixels); ++y)
        for (std::uint32_t x = 0; x < std::uint32_t(kTopPixels); ++x) {
            std::uint32_t pixel = 0;
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t h = ((x / 2) * 73856093u) ^ ((y / 2) * 19349663u) ^ (k * 83492791u);
                const std::uint32_t w = (h ^ (h >> 13)) % 16;
                pixel = pixel << 8 | (4 * w + pattern[((x % 2) + 2 * (y % 2) + k) % 4]);
            }
            picture.pixels.push_back(pixel);
        }
    return picture;
}

mapwriter::PictureInput Input(mapwriter::Picture picture, const mapwriter::MapBounds& bounds) {
    return mapwriter::PictureInput(std::move(picture), {bounds, mapwriter::SourceProjection::Mercator});
}

// Tile (col, row) of a level `factor` times coarser than the top as the box average of the
// picture; the fixture makes every average a whole number.
std::vector<std::uint32_t> BoxAverageTile(const mapwriter::Picture& picture, int factor, std::int32_t col,
                                          std::int32_t row) {
    std::vector<std::uint32_t> expected;
    for (int y = 0; y < kTileSide; ++y)
        for (int x = 0; x < kTileSide; ++x) {
            std::uint32_t sums[3] = {0, 0, 0};
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx) {
                    const std::size_t px = std::size_t((col * kTileSide + x) * factor + dx);
                    const std::size_t py = std::size_t((row * kTileSide + y) * factor + dy);
                    const std::uint32_t p = picture.pixels[py * kTopPixels + px];
                    for (int k = 0; k < 3; ++k) sums[k] += (p >> (16 - 8 * k)) & 0xFF;
                }
            std::uint32_t pixel = 0;
            for (std::uint32_t sum : sums) {
                EXPECT_EQ(sum % std::uint32_t(factor * factor), 0u) << "the fixture averages exactly";
                pixel = pixel << 8 | sum / std::uint32_t(factor * factor);
            }
            expected.push_back(pixel);
        }
    return expected;
}

// Every record of every level equals the encoding of `expected(level, factor, col, row)`,
// factor being how many times coarser than the top the level is.
void ExpectTiles(std::span<const mapwriter::PyramidLevelFile> levels,
                 const std::function<std::vector<std::uint32_t>(int, int, std::int32_t, std::int32_t)>& expected) {
    for (const auto& level : levels) {
        const int factor = 1 << (kTop - level.header.level);
        const auto records = Records(level.path);
        const TMapGeometry map = mapwriter::GeometryOf(level.header);
        for (std::int32_t row = 0; row < level.header.rows; ++row)
            for (std::int32_t col = 0; col < level.header.cols; ++col) {
                const auto tile = mapformat::EncodeTile(expected(level.header.level, factor, col, row),
                                                        mapwriter::EdgesOfTile(map, col, row));
                EXPECT_EQ(records[std::size_t(row * level.header.cols + col)], tile.record)
                    << "level " << level.header.level << ", tile " << col << ", " << row;
            }
    }
}

TEST(WritePyramid, LowerLevelsMatchADirectBoxAverageTileByTile) {
    const mapwriter::Picture picture = BlockPicture();
    const auto input = Input(picture, kBounds);
    for (std::int32_t stripTiles : {1, 3, 16}) {
        SCOPED_TRACE("strips of " + std::to_string(stripTiles) + " tiles");
        const fs::path folder = fixture::FreshTempFolder("pyramid-box");
        const auto levels = Levels(folder);
        mapwriter::PyramidOptions options;
        options.stripTiles = stripTiles;
        ASSERT_EQ(mapwriter::WritePyramid(input, levels, options).error, "");
        ExpectTiles(levels, [&](int, int factor, std::int32_t col, std::int32_t row) {
            return BoxAverageTile(picture, factor, col, row);
        });
    }
}

// An input whose top level comes out in one colour when interpolated and as the picture when
// area-averaged, as an enlarging warp's two filters may differ; it says whether its area pass
// is cheap.
class TwoFilterInput : public mapwriter::MapInput {
public:
    TwoFilterInput(mapwriter::Picture picture, bool cheap) : area_(Input(std::move(picture), kBounds)), cheap_(cheap) {}
    std::int32_t Width() const override { return area_.Width(); }
    std::int32_t Height() const override { return area_.Height(); }
    std::optional<mapwriter::MapBounds> Extent(std::string& error) const override { return area_.Extent(error); }
    double DegreesPerPixel() const override { return area_.DegreesPerPixel(); }
    std::optional<mapwriter::PicturePlacement> Placement() const override { return std::nullopt; }
    bool WarpsByAxes(const TMapGeometry&, Resampling) const override { return cheap_; }
    void RenderBlock(const TMapGeometry& map, const mapwriter::TileBlock& block, Resampling resampling,
                     std::span<std::uint32_t> rgba, std::size_t stride) const override {
        if (resampling == Resampling::Average) return area_.RenderBlock(map, block, resampling, rgba, stride);
        for (std::size_t y = 0; y < std::size_t(block.rows) * kTileSide; ++y)
            std::fill_n(&rgba[y * stride], block.Width(), 0xFF305070u);
    }

private:
    mapwriter::PictureInput area_;
    bool cheap_;
};

TEST(WritePyramid, AnInterpolatedTopFeedsTheLevelsBelowFromItsAreaPassWhereThatIsCheap) {
    const mapwriter::Picture picture = BlockPicture();
    const std::vector<std::uint32_t> flat(mapformat::kTilePixels, 0x305070);
    for (const bool cheap : {true, false}) {
        SCOPED_TRACE(cheap ? "cheap area pass" : "no cheap area pass");
        const TwoFilterInput input(picture, cheap);
        const fs::path folder = fixture::FreshTempFolder("pyramid-two-filters");
        const auto levels = Levels(folder);
        mapwriter::PyramidOptions options;
        options.topResampling = Resampling::Bilinear;
        ASSERT_EQ(mapwriter::WritePyramid(input, levels, options).error, "");
        // The top level is always the interpolated one; below it, the area average of the input
        // onto the level below the top and the boxes of that where it is cheap, else the box of
        // the interpolated pixels.
        ExpectTiles(levels, [&](int level, int factor, std::int32_t col, std::int32_t row) {
            return cheap && level < kTop ? BoxAverageTile(picture, factor, col, row) : flat;
        });
    }
}

TEST(WritePyramid, ATileHasNoPictureOnlyWhereNoTileAboveHasAny) {
    // The picture covers the top level's pixels 0-299 across and 0-199 down: top tiles (0, 0)
    // and (1, 0), of which the second only in part.
    const double yTop = MercatorY(kBounds.top), yBottom = MercatorY(kBounds.bottom);
    const mapwriter::MapBounds covered{kBounds.top,
                                       std::atan(std::sinh(yTop - (yTop - yBottom) * 200 / kTopPixels)) * 180 / M_PI,
                                       kBounds.left, kBounds.left + (kBounds.right - kBounds.left) * 300 / kTopPixels};
    mapwriter::Picture picture{300, 200, std::vector<std::uint32_t>(300 * 200, 0xC86432)};
    const auto input = Input(std::move(picture), covered);
    struct Expected {
        int level;
        std::vector<bool> picture;  // per tile, row by row
    } expected[] = {
        {1, {true}},
        {2, {true, false, false, false}},
        {3,
         {true, true, false, false, false, false, false, false, false, false, false, false, false, false, false,
          false}},
    };
    for (Resampling resampling : {Resampling::Average, Resampling::Bilinear, Resampling::Cubic, Resampling::Lanczos}) {
        SCOPED_TRACE(int(resampling));
        const fs::path folder = fixture::FreshTempFolder("pyramid-empty");
        const auto levels = Levels(folder);
        mapwriter::PyramidOptions options;
        options.reduction = resampling;
        ASSERT_EQ(mapwriter::WritePyramid(input, levels, options).error, "");
        for (const Expected& e : expected) {
            const auto records = Records(levels[std::size_t(e.level - 1)].path);
            ASSERT_EQ(records.size(), e.picture.size());
            for (std::size_t i = 0; i < records.size(); ++i)
                EXPECT_EQ(records[i].size() > std::size_t(mapformat::kNoPictureRecordBytes), e.picture[i])
                    << "level " << e.level << ", tile " << i;
        }
    }
}

TEST(WritePyramid, GivesTheSameBytesForAnyThreadCountAndStripWidth) {
    // A plate carree picture, so the top level goes through the resampler.
    mapwriter::Picture picture = BlockPicture();
    const mapwriter::PictureInput input(std::move(picture),
                                        {{51, 39, 9, 31}, mapwriter::SourceProjection::PlateCarree});
    for (Resampling resampling : {Resampling::Average, Resampling::Lanczos}) {
        std::vector<std::vector<std::uint8_t>> first;
        struct Run {
            unsigned jobs;
            std::int32_t stripTiles;
        } runs[] = {{1, 16}, {3, 1}, {2, 3}, {0, 2}};
        for (const Run& run : runs) {
            SCOPED_TRACE("filter " + std::to_string(int(resampling)) + ", " + std::to_string(run.jobs) +
                         " threads, strips of " + std::to_string(run.stripTiles));
            const fs::path folder = fixture::FreshTempFolder("pyramid-jobs");
            const auto levels = Levels(folder);
            mapwriter::PyramidOptions options;
            options.jobs = run.jobs;
            options.stripTiles = run.stripTiles;
            options.reduction = resampling;
            ASSERT_EQ(mapwriter::WritePyramid(input, levels, options).error, "");
            std::vector<std::vector<std::uint8_t>> files;
            for (const auto& level : levels) files.push_back(Bytes(level.path));
            if (first.empty())
                first = files;
            else
                for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], first[i]) << "level " << i + 1;
        }
    }
}

}  // namespace
