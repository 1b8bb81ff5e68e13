// The block warp by axes on grids and maps of every shape, including the degenerate ones a
// raster's georeferencing can describe: it reads only its window, writes only the block, marks
// exactly the pixels whose centre lies on the grid, and keeps a plain colour plain.
#include "mapwriter/grid_warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

namespace {

using mapformat::kTileSide;
using mapwriter::GridFilter;
using mapwriter::GridWarp;
using mapwriter::LatLonGrid;
using mapwriter::TileBlock;

// A whole world of `width` columns in degrees, and a Mercator map of it `tiles` tiles square.
LatLonGrid World(std::int32_t width) {
    return {width, width / 2, -180, 90, 360.0 / width, 180.0 / (width / 2)};
}
TMapGeometry WorldMap(std::int32_t tiles) {
    return {85.051129, -85.051129, -180, 180, tiles, tiles};
}

// Which map columns and rows of the block have their centres within the grid's columns and
// rows, from the geotransform the warper would use.
struct CentresOnGrid {
    std::vector<bool> columns, rows;
};
CentresOnGrid CentresOf(const LatLonGrid& grid, const TMapGeometry& map, const TileBlock& block) {
    const auto plane = mapwriter::TileGeoTransform(map, block.firstCol, block.firstRow);
    const double degreesPerRadian = 180.0 / M_PI;
    CentresOnGrid on;
    for (int x = 0; x < block.Width(); ++x) {
        const double lon = (plane[0] + (double(x) + 0.5) * plane[1]) / kEarthRadius * degreesPerRadian;
        const double column = (lon - grid.west) / grid.lonStep;
        on.columns.push_back(column >= 0 && column < grid.width);
    }
    for (int y = 0; y < block.rows * kTileSide; ++y) {
        const double lat =
            std::atan(std::sinh((plane[3] - (double(y) + 0.5) * -plane[5]) / kEarthRadius)) * degreesPerRadian;
        const double row = (grid.north - lat) / grid.latStep;
        on.rows.push_back(row >= 0 && row < grid.height);
    }
    return on;
}

TEST(GridWarp, StaysInsideItsWindowAndBlockOnGridsAndMapsOfEveryShape) {
    std::mt19937 random(18);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    int planned = 0, edgesSeen = 0;
    for (int trial = 0; trial < 400; ++trial) {
        LatLonGrid grid;
        grid.width = std::uniform_int_distribution<int>(1, 700)(random);
        grid.height = std::uniform_int_distribution<int>(1, 400)(random);
        grid.lonStep = std::pow(10.0, uniform(-3, 0.5));
        grid.latStep = std::pow(10.0, uniform(-3, 0.5));
        grid.west = uniform(-180, 180 - grid.width * grid.lonStep * 0.5);
        grid.north = uniform(-80, 90);
        // Maps around the grid, partly off it, at scales on both sides of the filters' spans.
        const double left = uniform(-180, 170), right = std::min(180.0, left + uniform(0.01, 60));
        const double top = uniform(-80, 85), bottom = std::max(-85.0, top - uniform(0.01, 40));
        const TMapGeometry map{top,
                               bottom,
                               left,
                               right,
                               std::uniform_int_distribution<int>(1, 6)(random),
                               std::uniform_int_distribution<int>(1, 6)(random)};
        const TileBlock block{std::uniform_int_distribution<int>(0, map.TileCols - 1)(random),
                              std::uniform_int_distribution<int>(0, map.TileRows - 1)(random), 1, 1};
        const GridFilter filter = trial % 2 ? GridFilter::Bilinear : GridFilter::Area;
        const auto warp = GridWarp::Plan(grid, map, block, filter);
        if (GridWarp::Fits(grid, map, filter)) {
            EXPECT_TRUE(warp) << "trial " << trial;
        }
        if (!warp) continue;
        ++planned;
        ASSERT_GE(warp->WindowX(), 0);
        ASSERT_GE(warp->WindowY(), 0);
        ASSERT_LE(warp->WindowX() + warp->WindowWidth(), grid.width);
        ASSERT_LE(warp->WindowY() + warp->WindowHeight(), grid.height);
        // A window of one colour, exactly as large as the warp says, so that AddressSanitizer
        // sees any read past it; a block with a margin that must stay as it was.
        const int bands = trial % 3 ? 3 : 1;
        const std::vector<std::uint8_t> planes(
            std::size_t(warp->WindowWidth()) * std::size_t(warp->WindowHeight()) * bands, 77);
        const std::size_t width = std::size_t(block.Width()), stride = width + 3;
        std::vector<std::uint32_t> rgba(stride * kTileSide, 0x12345678);
        warp->Apply(planes, bands, rgba, stride);
        bool edge = false;
        const CentresOnGrid centres = CentresOf(grid, map, block);
        for (std::size_t y = 0; y < std::size_t(kTileSide); ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                const bool on = centres.columns[x] && centres.rows[y];
                const std::uint32_t pixel = rgba[y * stride + x];
                ASSERT_EQ(pixel, on ? 0xFF4D4D4Du : 0x12345678u) << "trial " << trial << ", pixel " << x << ", " << y;
                edge = edge || !on;
            }
            for (std::size_t x = width; x < stride; ++x)
                ASSERT_EQ(rgba[y * stride + x], 0x12345678u) << "past the block, trial " << trial;
        }
        edgesSeen += edge;
        // A block said to be covered is one whose pixels the writer does not clear first.
        EXPECT_EQ(warp->CoversBlock(), !edge) << "trial " << trial;
    }
    // The draw covers both kinds of block.
    EXPECT_GT(planned, 100);
    EXPECT_GT(edgesSeen, 20);
}

TEST(GridWarp, ReadsNoGridPixelForAHairOfIt) {
    // Where a map pixel spans whole grid pixels exactly, or its centre lies on a grid pixel's,
    // its edges or centre fall on grid lines but come out of the arithmetic a hair to either
    // side. A tap for such a hair costs every map pixel of the block one more tap and the block
    // a column more to read: each block must read just the columns under it.
    const LatLonGrid part{6000, 6000, 7.5, 60, 0.002, 0.002};
    struct Case {
        const char* name;
        LatLonGrid grid;
        TMapGeometry map;
        GridFilter filter;
        int across;  // grid columns to a map column
    } cases[] = {
        {"a world of twice the map's columns, area", World(16384), WorldMap(32), GridFilter::Area, 2},
        {"a world of as many columns as the map, area", World(8192), WorldMap(32), GridFilter::Area, 1},
        {"a world of as many columns as the map, bilinear", World(8192), WorldMap(32), GridFilter::Bilinear, 1},
        {"part of a world, twice the map's columns, area",
         part,
         {55, 50, 7.5, 7.5 + 0.002 * 2 * 256 * 8, 8, 8},
         GridFilter::Area,
         2},
        {"part of a world, as many columns as the map, bilinear",
         part,
         {55, 50, 7.5, 7.5 + 0.002 * 256 * 8, 8, 12},
         GridFilter::Bilinear,
         1},
    };
    for (const Case& c : cases)
        for (int col = 0; col < c.map.TileCols; ++col) {
            const TileBlock block{col, c.map.TileRows / 2, 1, 1};
            const auto warp = GridWarp::Plan(c.grid, c.map, block, c.filter);
            ASSERT_TRUE(warp) << c.name << ", tile " << col;
            EXPECT_EQ(warp->WindowWidth(), c.across * kTileSide) << c.name << ", tile " << col;
            EXPECT_EQ(warp->WindowX(), c.across * kTileSide * col) << c.name << ", tile " << col;
        }
}

TEST(GridWarp, PacksSumsToTheNearestByteAtEveryPlaceOfARow) {
    // A map row's sums become bytes some pixels a step and the rest one by one: in every build,
    // every sum must give the same byte at every place of the row, and only the pixels marked
    // inside may change.
    struct Case {
        float sum;
        std::uint32_t byte;
    } cases[] = {
        {-300, 0},     {-0.6f, 0}, {-0.5f, 0},    {0, 0},        {0.4f, 0},
        {0.5f, 1},     {1.49f, 1}, {127.5f, 128}, {128.5f, 129}, {254.49f, 254},
        {254.5f, 255}, {255, 255}, {255.6f, 255}, {40000, 255},  {1e9f, 255},
    };
    constexpr std::size_t n = std::size(cases), count = 37;  // two steps of sixteen and a tail
    constexpr std::uint32_t kept = 0x12345678;
    const auto oneTap = [](const std::vector<float>& red, const std::vector<float>& green,
                           const std::vector<float>& blue) {
        mapwriter::RowTaps taps;
        taps.weights[0] = 1;
        taps.rows = {{{red.data()}, {green.data()}, {blue.data()}}};
        return taps;
    };
    for (const auto& build : mapwriter::WarpLoopBuilds())
        for (std::size_t shift = 0; shift < n; ++shift)
            for (const bool grey : {false, true})
                for (const bool marked : {false, true}) {
                    std::vector<float> red(count), green(count), blue(count);
                    std::vector<std::uint32_t> inside(count), line(count, kept);
                    for (std::size_t x = 0; x < count; ++x) {
                        red[x] = cases[(x + shift) % n].sum, green[x] = cases[(x + shift + 1) % n].sum;
                        blue[x] = cases[(x + shift + 2) % n].sum, inside[x] = x % 3 == 1 ? 0 : ~0u;
                    }
                    build.packRow(oneTap(red, grey ? red : green, grey ? red : blue), marked ? inside.data() : nullptr,
                                  count, line.data());
                    for (std::size_t x = 0; x < count; ++x) {
                        const std::uint32_t r = cases[(x + shift) % n].byte;
                        const std::uint32_t expected = grey ? 0xFF000000u | r << 16 | r << 8 | r
                                                            : 0xFF000000u | r << 16 |
                                                                  cases[(x + shift + 1) % n].byte << 8 |
                                                                  cases[(x + shift + 2) % n].byte;
                        EXPECT_EQ(line[x], marked && !inside[x] ? kept : expected)
                            << build.name << ", pixel " << x << ", shift " << shift << (grey ? ", grey" : "")
                            << (marked ? ", marked" : "");
                    }
                }

    // Rows of two to four taps give the bytes of their weighted sums, taken tap after tap, as
    // one tap of those sums gives them: every tap's row and weight counts, in its place.
    std::mt19937 random(11);
    for (int tapCount = 2; tapCount <= mapwriter::RowTaps::kMost; ++tapCount) {
        const auto tapsOf = std::size_t(tapCount);
        mapwriter::RowTaps taps;
        taps.count = tapCount;
        for (std::size_t k = 0; k < tapsOf; ++k) taps.weights[k] = float(random() % 1000) / 1000.0f;
        std::vector<std::vector<float>> rows(3 * tapsOf, std::vector<float>(count));
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t k = 0; k < tapsOf; ++k) {
                for (float& v : rows[c * tapsOf + k]) v = float(random() % 25600) / 100.0f;
                taps.rows[c][k] = rows[c * tapsOf + k].data();
            }
        std::vector<float> sums[3];
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t x = 0; x < count; ++x) {
                float v = taps.weights[0] * taps.rows[c][0][x];
                for (std::size_t k = 1; k < tapsOf; ++k) v += taps.weights[k] * taps.rows[c][k][x];
                sums[c].push_back(v);
            }
        for (const auto& build : mapwriter::WarpLoopBuilds()) {
            std::vector<std::uint32_t> line(count), expected(count);
            build.packRow(taps, nullptr, count, line.data());
            build.packRow(oneTap(sums[0], sums[1], sums[2]), nullptr, count, expected.data());
            EXPECT_EQ(line, expected) << build.name << ", " << tapCount << " taps";
        }
    }
}

TEST(GridWarp, EveryBuildReadsBytesAcrossAsThePlainRule) {
    // A map on the grid's own columns takes each byte as a float; one on half of them half the
    // sum of each pair. Every build, at lengths that leave each width a partial last step, over
    // random bytes, the pairs at the start 0 and 255 in every mix.
    std::mt19937 random(41);
    std::vector<std::uint8_t> bytes(2 * 4096);
    for (std::uint8_t& b : bytes) b = std::uint8_t(random());
    const std::uint8_t extremes[] = {0, 0, 0, 255, 255, 0, 255, 255, 1, 254};
    std::copy(std::begin(extremes), std::end(extremes), bytes.begin());
    for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 4096u}) {
        std::vector<float> copied(count), halved(count);
        for (std::size_t x = 0; x < count; ++x) {
            copied[x] = float(bytes[x]);
            halved[x] = (float(bytes[2 * x]) + float(bytes[2 * x + 1])) / 2;
        }
        for (const auto& build : mapwriter::WarpLoopBuilds()) {
            // One more than asked, which must stay as it was.
            std::vector<float> copy(count + 1, -1), halves(count + 1, -1);
            build.copy(bytes.data(), count, copy.data());
            build.halves(bytes.data(), count, halves.data());
            EXPECT_EQ(std::vector<float>(copy.begin(), copy.end() - 1), copied) << build.name << ", " << count;
            EXPECT_EQ(std::vector<float>(halves.begin(), halves.end() - 1), halved) << build.name << ", " << count;
            EXPECT_EQ(copy.back(), -1) << build.name << ", " << count;
            EXPECT_EQ(halves.back(), -1) << build.name << ", " << count;
        }
    }
}

TEST(GridWarp, ReadsARowInPartsAsItReadsItWhole) {
    // An input kept in pieces hands each window row over as stretches, one a piece. Whatever
    // the cuts, and whether a map pixel's taps fall in one stretch or reach across two or
    // three, the pixels must be those of the whole row.
    struct Case {
        const char* name;
        LatLonGrid grid;
        TMapGeometry map;
        TileBlock block;
        GridFilter filter;
    } cases[] = {
        {"two grid columns to one, area", World(2048), WorldMap(4), {1, 1, 2, 1}, GridFilter::Area},
        {"one to one, bilinear", World(1024), WorldMap(4), {1, 2, 2, 1}, GridFilter::Bilinear},
        {"at the grid's edge, bilinear", World(1024), WorldMap(4), {0, 1, 1, 1}, GridFilter::Bilinear},
        {"enlarged, bilinear",
         {300, 200, -30, 40, 0.3, 0.3},
         {30, -20, -20, 40, 3, 3},
         {0, 0, 3, 1},
         GridFilter::Bilinear},
        {"reduced unevenly, area",
         {900, 700, -30, 40, 0.05, 0.05},
         {35, 20, -25, 5, 2, 2},
         {0, 1, 2, 1},
         GridFilter::Area},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        const auto warp = GridWarp::Plan(c.grid, c.map, c.block, c.filter);
        ASSERT_TRUE(warp) << c.name;
        const std::int32_t windowWidth = warp->WindowWidth();
        const std::size_t plane = std::size_t(windowWidth) * std::size_t(warp->WindowHeight());
        std::vector<std::uint8_t> planes(3 * plane);
        for (std::uint8_t& byte : planes) byte = std::uint8_t(random());
        const std::size_t width = std::size_t(c.block.Width()), lines = std::size_t(kTileSide);
        std::vector<std::uint32_t> whole(width * lines), inParts(width * lines);
        warp->Apply(planes, 3, whole, width);
        for (int trial = 0; trial < 9; ++trial) {
            // Cuts anywhere, parts of a single column among them, copied out of the planes so that
            // a read past a part is a read past its buffer.
            // The first trial starts with a part narrower than a map pixel's taps. The last cuts
            // every second column, so that each map pixel of a two-to-one average is summed on
            // its own, as the vector passes' last pixels are.
            std::vector<std::int32_t> cuts = {0, windowWidth, 1};
            for (int k = 0; k < trial && trial < 8; ++k) {
                const auto cut = std::int32_t(random() % std::uint32_t(windowWidth));
                cuts.push_back(cut), cuts.push_back(std::min(windowWidth, cut + 1));
            }
            for (std::int32_t cut = 2; trial == 8 && cut < windowWidth; cut += 2) cuts.push_back(cut);
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            std::vector<std::vector<std::uint8_t>> copies;
            std::vector<mapwriter::RowPart> parts;
            std::fill(inParts.begin(), inParts.end(), 0u);
            warp->Apply(
                [&](int band, std::int32_t row) {
                    copies.clear(), parts.clear();
                    const std::uint8_t* line = &planes[std::size_t(band) * plane + std::size_t(row) * windowWidth];
                    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                        copies.emplace_back(line + cuts[k], line + cuts[k + 1]);
                        parts.push_back({cuts[k], cuts[k + 1], copies.back().data()});
                    }
                    return std::span<const mapwriter::RowPart>(parts);
                },
                3, inParts, width);
            ASSERT_EQ(inParts, whole) << c.name << ", trial " << trial;
        }
    }
}

}  // namespace
