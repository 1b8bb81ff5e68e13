#include "tools/thumbnail.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "mapformat/level_name.h"
#include "mapformat/map_level_file.h"

namespace thumbnail {

namespace {

using mapformat::kTileSide;
using mapformat::MapLevelFile;
using mapformat::MapOutcome;

std::int64_t LongerSide(const LevelChoice& level) {
    return std::int64_t(std::max(level.cols, level.rows)) * kTileSide;
}

std::int64_t TileCount(const LevelChoice& level) {
    return std::int64_t(level.cols) * level.rows;
}

// Where the pixels of one tile column (or row) land along one side of the thumbnail.
struct AxisBand {
    std::int32_t tile = 0;                      // tile column or row in the level
    std::array<std::int32_t, kTileSide> out{};  // thumbnail coordinate of each of its pixels
};

// `bands` evenly spread tiles of `tiles` along a side of `outSize` pixels, each scaled whole
// into its share; with bands == tiles that is the plain scaling of the whole side.
std::vector<AxisBand> PlanAxis(std::int32_t tiles, std::int32_t bands, int outSize) {
    std::vector<AxisBand> plan(static_cast<std::size_t>(bands));
    const std::int64_t sourcePixels = std::int64_t(bands) * kTileSide;
    for (std::int32_t j = 0; j < bands; ++j) {
        plan[std::size_t(j)].tile = std::int32_t((std::int64_t(2 * j + 1) * tiles) / (2 * std::int64_t(bands)));
        for (int x = 0; x < kTileSide; ++x)
            plan[std::size_t(j)].out[std::size_t(x)] =
                std::int32_t((std::int64_t(j) * kTileSide + x) * outSize / sourcePixels);
    }
    return plan;
}

// How many source pixels each thumbnail coordinate takes along one side.
std::vector<std::uint32_t> PixelsPerCell(const std::vector<AxisBand>& plan, int outSize) {
    std::vector<std::uint32_t> counts(std::size_t(outSize), 0);
    for (const AxisBand& band : plan)
        for (const std::int32_t out : band.out) ++counts[std::size_t(out)];
    return counts;
}

// Tiles shown along each side: all of them when the level is small enough, else a mosaic
// that stays within the decode budget and gives each side as many tiles as it can use.
std::pair<std::int32_t, std::int32_t> BandCounts(std::int32_t cols, std::int32_t rows) {
    if (std::int64_t(cols) * rows <= kMaxDecodedTiles) return {cols, rows};
    std::int32_t across = std::min(cols, kMosaicSide), down = std::min(rows, kMosaicSide);
    if (across < kMosaicSide) down = std::int32_t(std::min<std::int64_t>(rows, kMaxDecodedTiles / across));
    if (down < kMosaicSide) across = std::int32_t(std::min<std::int64_t>(cols, kMaxDecodedTiles / down));
    return {across, down};
}

// Sums of the map pixels that fall into one thumbnail pixel.
struct CellSum {
    std::uint32_t red = 0, green = 0, blue = 0, opaque = 0;
};

}  // namespace

namespace {

// A level that may be chosen, kept open so that the chosen one is not read again.
struct Candidate {
    LevelChoice choice;
    std::unique_ptr<MapLevelFile> file;
};

// ChooseLevel's choice with its file open; nullopt when the file itself is no readable map.
// Each open level holds its whole table (up to 8 MiB), so a sibling is let go at once unless
// it is the best so far: at most two levels are open at a time, however many there are.
std::optional<Candidate> ChooseOpenLevel(const std::string& path, int size, std::string& error) {
    auto own = std::make_unique<MapLevelFile>();
    if (const MapOutcome outcome = own->Open(path); outcome != MapOutcome::Ok) {
        error = mapformat::OutcomeText(outcome);
        return std::nullopt;
    }
    const mapformat::MapLevelHeader map = own->Header();
    Candidate chosen{{path, map.TileCols, map.TileRows}, std::move(own)};
    for (const std::string& sibling : mapformat::SiblingLevelPaths(path)) {
        auto other = std::make_unique<MapLevelFile>();
        if (other->Open(sibling) != MapOutcome::Ok || !mapformat::SameBounds(other->Header(), map)) continue;
        const LevelChoice level{sibling, other->Header().TileCols, other->Header().TileRows};
        if (TileCount(level) > 0 && BetterLevel(level, chosen.choice, size)) chosen = {level, std::move(other)};
    }
    return chosen;
}

// Whether `size` lies outside what a thumbnail may be, with the reason in `error`.
bool SizeRefused(int size, std::string& error) {
    if (size >= 1 && size <= kMaxSize) return false;
    error = "the size must lie between 1 and " + std::to_string(kMaxSize);
    return true;
}

}  // namespace

// The smallest level big enough, else the largest; ties keep the earlier, as listed.
bool BetterLevel(const LevelChoice& level, const LevelChoice& than, int size) {
    const auto bigEnough = [size](const LevelChoice& l) { return LongerSide(l) >= size; };
    const auto smaller = [](const LevelChoice& a, const LevelChoice& b) {
        return LongerSide(a) != LongerSide(b) ? LongerSide(a) < LongerSide(b) : TileCount(a) < TileCount(b);
    };
    if (bigEnough(level) != bigEnough(than)) return bigEnough(level);
    return bigEnough(level) ? smaller(level, than) : smaller(than, level);
}

LevelChoice ChooseLevel(const std::string& path, int size, std::string& error) {
    std::optional<Candidate> chosen = ChooseOpenLevel(path, size, error);
    return chosen ? chosen->choice : LevelChoice{};
}

Picture MakeThumbnail(const std::string& path, int size, std::string& error) {
    // A bad size is told before anything of the file.
    if (SizeRefused(size, error)) return {};
    std::optional<Candidate> chosen = ChooseOpenLevel(path, size, error);
    if (!chosen) return {};
    return ThumbnailOf(*chosen->file, size, error);
}

Picture ThumbnailOf(const MapLevelFile& level, int size, std::string& error) {
    if (SizeRefused(size, error)) return {};
    const std::int32_t cols = level.Header().TileCols, rows = level.Header().TileRows;
    if (std::int64_t(cols) * rows == 0) {
        error = "the map has no tiles";
        return {};
    }

    // The longer side gets `size` pixels, or the level's own when it is smaller: a thumbnail
    // is never scaled up, so every thumbnail pixel covers at least one map pixel. Tiles are
    // square, so the grid gives the aspect.
    Picture picture;
    const int side = int(std::min<std::int64_t>(size, std::int64_t(std::max(cols, rows)) * kTileSide));
    const auto shorter = [side](std::int32_t less, std::int32_t more) {
        return int(std::max<std::int64_t>(1, (std::int64_t(2) * side * less + more) / (2 * std::int64_t(more))));
    };
    picture.width = cols >= rows ? side : shorter(cols, rows);
    picture.height = rows >= cols ? side : shorter(rows, cols);

    const auto [across, down] = BandCounts(cols, rows);
    const std::vector<AxisBand> planX = PlanAxis(cols, across, picture.width);
    const std::vector<AxisBand> planY = PlanAxis(rows, down, picture.height);
    std::vector<CellSum> sums(std::size_t(picture.width) * std::size_t(picture.height));
    std::vector<std::uint32_t> tile(mapformat::kTilePixels);
    for (const AxisBand& bandY : planY) {
        for (const AxisBand& bandX : planX) {
            const std::int64_t index = bandX.tile + std::int64_t(bandY.tile) * cols;
            if (!level.HasPicture(index)) continue;
            level.DecodeTile(index, mapformat::TilePixels(tile.data(), tile.size()));
            ++picture.decodedTiles;
            for (int y = 0; y < kTileSide; ++y) {
                CellSum* row = sums.data() + std::size_t(bandY.out[std::size_t(y)]) * std::size_t(picture.width);
                const std::uint32_t* source = tile.data() + std::size_t(y) * kTileSide;
                for (int x = 0; x < kTileSide; ++x) {
                    CellSum& cell = row[bandX.out[std::size_t(x)]];
                    cell.red += (source[x] >> 16) & 0xFF;
                    cell.green += (source[x] >> 8) & 0xFF;
                    cell.blue += source[x] & 0xFF;
                    ++cell.opaque;
                }
            }
        }
    }
    if (picture.decodedTiles == 0) {
        error = "no tile of the map has a picture";
        return {};
    }

    const std::vector<std::uint32_t> perColumn = PixelsPerCell(planX, picture.width);
    const std::vector<std::uint32_t> perRow = PixelsPerCell(planY, picture.height);
    picture.argb.resize(sums.size());
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(picture.width) + std::size_t(x);
            const CellSum& cell = sums[at];
            if (cell.opaque == 0) continue;  // transparent
            const std::uint64_t total = std::uint64_t(perColumn[std::size_t(x)]) * perRow[std::size_t(y)];
            const auto mean = [&cell](std::uint32_t sum) { return (sum + cell.opaque / 2) / cell.opaque; };
            const auto alpha = std::uint32_t((255 * std::uint64_t(cell.opaque) + total / 2) / total);
            picture.argb[at] = alpha << 24 | mean(cell.red) << 16 | mean(cell.green) << 8 | mean(cell.blue);
        }
    }
    return picture;
}

}  // namespace thumbnail
