// XYZ tiles from map levels: which level and which resample each tile gets for maps on and
// off the Web Mercator grid, and what the copy, the 2 x 2 average and the tent draw.
#include "tools/tileserver/tile_render.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace tileserver;

constexpr double kWorldTop = 85.051129;  // whole micro-degrees nearest the Web Mercator edge

LevelPlacement Level(double top, double bottom, double left, double right, int cols, int rows) {
    return PlaceLevel(TMapGeometry{top, bottom, left, right, cols, rows});
}

std::string KindName(const std::optional<XyzPlan>& plan) {
    if (!plan) return "none";
    switch (plan->kind) {
        case Resample::Copy:
            return "copy";
        case Resample::Halve:
            return "halve";
        case Resample::Tent:
            return "tent";
    }
    return "?";
}

TEST(XyzPlan, EachTileGetsTheCoarsestFineEnoughLevelAndItsResample) {
    // A world pyramid of levels 1 to 3 (zooms 0 to 2) and maps off the grid.
    const std::vector<LevelPlacement> world = {Level(kWorldTop, -kWorldTop, -180, 180, 1, 1),
                                               Level(kWorldTop, -kWorldTop, -180, 180, 2, 2),
                                               Level(kWorldTop, -kWorldTop, -180, 180, 4, 4)};
    const std::vector<LevelPlacement> top3 = {world[2]};
    const std::vector<LevelPlacement> shortTop = {Level(85.0511, -85.0511, -180, 180, 4, 4)};
    const std::vector<LevelPlacement> shortTopFine = {Level(85.0511, -85.0511, -180, 180, 512, 512)};
    const std::vector<LevelPlacement> quarter = {Level(kWorldTop, 0, -180, 0, 2, 2)};
    const std::vector<LevelPlacement> halfPixelOff = {
        Level(kWorldTop, -kWorldTop, -180 + 360.0 / 2048, 180 + 360.0 / 2048, 4, 4)};
    const std::vector<LevelPlacement> regional = {Level(48, 47, 7, 9, 3, 2)};
    // West edge on the zoom-5 tile edge at 0 degrees, 1.125 level pixels per zoom-5 pixel.
    const std::vector<LevelPlacement> eastOfGreenwich = {Level(50, 40, 0, 20, 2, 2)};
    struct Case {
        const char* name;
        const std::vector<LevelPlacement>* levels;
        int z, x, y;
        std::string kind;
        std::size_t level;
    } cases[] = {
        {"zoom 0 from level 1 as it is", &world, 0, 0, 0, "copy", 0},
        {"zoom 2 from level 3 as it is", &world, 2, 3, 1, "copy", 2},
        {"zoom 1 from level 2, not the finer level 3", &world, 1, 1, 1, "copy", 1},
        {"zoom 3 is finer than any level", &world, 3, 0, 0, "none", 0},
        {"zoom 1 from the one level twice as fine", &top3, 1, 1, 0, "halve", 0},
        {"zoom 0 from a level four times as fine", &top3, 0, 0, 0, "tent", 0},
        {"37 m short of the edge coincides on a small level", &shortTop, 2, 1, 2, "copy", 0},
        {"37 m short of the edge does not on a large one", &shortTopFine, 9, 100, 200, "tent", 0},
        {"a quarter world on the grid", &quarter, 2, 1, 1, "copy", 0},
        {"a tile east of the quarter world", &quarter, 2, 2, 0, "none", 0},
        {"a tile south of the quarter world", &quarter, 2, 0, 2, "none", 0},
        {"half a pixel off the grid", &halfPixelOff, 2, 1, 1, "tent", 0},
        {"a regional map at a coarse zoom", &regional, 4, 8, 5, "tent", 0},
        {"a tile that only touches the map's west edge", &eastOfGreenwich, 5, 15, 11, "none", 0},
        {"the tile east of that edge", &eastOfGreenwich, 5, 16, 11, "tent", 0},
    };
    for (const Case& c : cases) {
        const auto plan = PlanXyzTile(*c.levels, c.z, c.x, c.y);
        EXPECT_EQ(KindName(plan), c.kind) << c.name;
        if (plan) {
            EXPECT_EQ(plan->level, c.level) << c.name;
        }
    }
    EXPECT_EQ(MaxZoom(world), 2);
    EXPECT_EQ(MaxZoom(shortTopFine), 9);
    EXPECT_EQ(MaxZoom(regional), 8);  // 768 px over 2 degrees: finer than zoom 8, not zoom 9
}

// A level whose tile (c, r) is all one colour, made from its address; tiles in `empty` have
// no picture. Counts the tiles read.
struct UniformLevel {
    std::map<std::pair<int, int>, bool> empty;
    int reads = 0;
    static std::uint32_t Colour(int col, int row) {
        return 0x101010u * std::uint32_t(col + 1) + 0x40u * std::uint32_t(row);
    }
    TileFetch Fetch() {
        return [this](std::int32_t col, std::int32_t row, std::span<std::uint32_t> out) {
            ++reads;
            if (empty.count({col, row})) return false;
            std::fill(out.begin(), out.end(), Colour(col, row));
            return true;
        };
    }
};

std::uint32_t At(const std::vector<std::uint32_t>& tile, int x, int y) {
    return tile[y * 256 + x];
}

TEST(XyzRender, CopyHalveAndTentDrawTheLevelsPixels) {
    const std::vector<LevelPlacement> fine = {Level(kWorldTop, -kWorldTop, -180, 180, 4, 4)};
    std::vector<std::uint32_t> out(kTilePixels);

    UniformLevel level;
    level.empty[{2, 1}] = true;
    auto plan = PlanXyzTile(fine, 2, 1, 2);
    ASSERT_TRUE(plan);
    EXPECT_EQ(RenderXyzTile(*plan, fine[0], level.Fetch(), out), RenderOutcome::Drawn);
    EXPECT_EQ(At(out, 0, 0), 0xFF000000u | UniformLevel::Colour(1, 2)) << "copy: the tile as it is";
    EXPECT_EQ(At(out, 255, 255), 0xFF000000u | UniformLevel::Colour(1, 2));
    EXPECT_EQ(level.reads, 1) << "copy reads one tile";

    plan = PlanXyzTile(fine, 2, 2, 1);
    RenderXyzTile(*plan, fine[0], level.Fetch(), out);
    EXPECT_EQ(At(out, 128, 128), 0u) << "a tile without picture is transparent";

    // Zoom 1 tile (1, 0) halves level tiles (2..3, 0..1): each quarter one tile's colour,
    // the quarter from the empty tile transparent.
    plan = PlanXyzTile(fine, 1, 1, 0);
    ASSERT_EQ(KindName(plan), "halve");
    RenderXyzTile(*plan, fine[0], level.Fetch(), out);
    EXPECT_EQ(At(out, 10, 10), 0xFF000000u | UniformLevel::Colour(2, 0));
    EXPECT_EQ(At(out, 200, 10), 0xFF000000u | UniformLevel::Colour(3, 0));
    EXPECT_EQ(At(out, 10, 200), 0u);
    EXPECT_EQ(At(out, 200, 200), 0xFF000000u | UniformLevel::Colour(3, 1));

    // A one-colour map half a pixel east of the grid: inside, the colour; at its edge, half.
    const auto colourOf = [](std::int32_t, std::int32_t, std::span<std::uint32_t> px) {
        std::fill(px.begin(), px.end(), 0x336699u);
        return true;
    };
    const std::vector<LevelPlacement> offset = {
        Level(kWorldTop, -kWorldTop, -180 + 360.0 / 2048, 180 + 360.0 / 2048, 4, 4)};
    plan = PlanXyzTile(offset, 2, 0, 1);
    ASSERT_EQ(KindName(plan), "tent");
    EXPECT_EQ(RenderXyzTile(*plan, offset[0], colourOf, out), RenderOutcome::Drawn);
    EXPECT_EQ(At(out, 128, 128), 0xFF336699u) << "weights sum to one";
    EXPECT_EQ(At(out, 0, 128), 0x80336699u) << "half the first pixel lies west of the map";
    EXPECT_EQ(At(out, 1, 128), 0xFF336699u);

    // A map whose west edge is the tile's west edge, read at 1.125 level pixels per pixel: the
    // tent of the first column reaches past the edge, but that column lies wholly inside, as the
    // column west of it lies wholly outside.
    const std::vector<LevelPlacement> onEdge = {Level(50, 40, 0, 20, 2, 2)};
    plan = PlanXyzTile(onEdge, 5, 16, 11);
    ASSERT_EQ(KindName(plan), "tent");
    EXPECT_EQ(RenderXyzTile(*plan, onEdge[0], colourOf, out), RenderOutcome::Drawn);
    EXPECT_EQ(At(out, 0, 128), 0xFF336699u) << "the first column is the map's";
    EXPECT_EQ(At(out, 255, 128), 0xFF336699u);
}

TEST(XyzPlan, TheCoarsestZoomIsTheFirstWhoseTilesAllReadFewEnoughLevelTiles) {
    const std::vector<LevelPlacement> pyramid = {Level(kWorldTop, -kWorldTop, -180, 180, 1, 1),
                                                 Level(kWorldTop, -kWorldTop, -180, 180, 2, 2),
                                                 Level(kWorldTop, -kWorldTop, -180, 180, 4, 4)};
    const std::vector<LevelPlacement> world8 = {Level(kWorldTop, -kWorldTop, -180, 180, 8, 8)};
    const std::vector<LevelPlacement> world32 = {Level(kWorldTop, -kWorldTop, -180, 180, 32, 32)};
    const std::vector<LevelPlacement> regional = {Level(48, 47, 7, 9, 3, 2)};
    struct Case {
        const char* name;
        const std::vector<LevelPlacement>* levels;
        int minZoom;
    } cases[] = {
        {"a pyramid down to one tile", &pyramid, 0},
        {"one level of 8 x 8 tiles: zoom 0 would read 64", &world8, 1},
        {"one level of 32 x 32 tiles", &world32, 3},
        {"a level of 3 x 2 tiles is read whole at any zoom", &regional, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MinZoom(*c.levels), c.minZoom) << c.name;

    // The bound is the renderer's: every tile of that zoom is drawn, and some of the next coarser
    // one are refused.
    std::vector<std::uint32_t> out(kTilePixels);
    const auto count = [&](int z, RenderOutcome outcome) {
        int n = 0;
        for (int y = 0; y < (1 << z); ++y)
            for (int x = 0; x < (1 << z); ++x) {
                UniformLevel level;
                const auto plan = PlanXyzTile(world32, z, x, y);
                n += plan && RenderXyzTile(*plan, world32[0], level.Fetch(), out) == outcome;
            }
        return n;
    };
    EXPECT_EQ(count(3, RenderOutcome::Drawn), 64);
    EXPECT_GT(count(2, RenderOutcome::TooManyTiles), 0);
}

TEST(XyzRender, ZoomsFarBelowAMapsCoarsestLevelAreBounded) {
    // 64 x 64 tiles around the world, no lower levels: zoom 0 would read 4,096 tiles.
    const std::vector<LevelPlacement> only = {Level(kWorldTop, -kWorldTop, -180, 180, 64, 64)};
    UniformLevel level;
    std::vector<std::uint32_t> out(kTilePixels);
    const auto plan = PlanXyzTile(only, 0, 0, 0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(RenderXyzTile(*plan, only[0], level.Fetch(), out), RenderOutcome::TooManyTiles);
    EXPECT_EQ(level.reads, 0);
}

}  // namespace
