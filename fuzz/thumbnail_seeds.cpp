// The seed corpus of the thumbnail target, built with the test fixture writer.
#include "fuzz/fuzz_seeds.h"
#include "fuzz/thumbnail_input.h"

namespace {

// One palette colour, with the codes of UniformTileCodes(0), makes the smallest useful record: a
// tile of a single colour.
fixture::Bytes UniformRecord(std::uint16_t colour) {
    fixture::TileRecord tile;
    tile.palette = {colour};
    tile.codes = fixture::UniformTileCodes(0);
    return fixture::MakeRecord(tile);
}

// A level of cols x rows tiles over fixed bounds; every tile shares one record of one colour
// unless `missing` leaves every other tile without picture.
fixture::Bytes Level(std::int32_t cols, std::int32_t rows, std::uint16_t colour, bool missing = false,
                     std::int32_t top = 60000000) {
    fixture::MapFile map;
    map.cols = cols;
    map.rows = rows;
    map.top = top;
    map.bottom = -60000000;
    map.left = -30000000;
    map.right = 30000000;
    map.records = {UniformRecord(colour)};
    // The offset is taken once the record is in place; each table entry then points at this one
    // record, so even a large level holds a single picture.
    const std::int32_t record = fixture::RecordOffsets(map)[0];
    map.offsets = std::vector<std::int32_t>(std::size_t(cols) * std::size_t(rows), record);
    // Entry 0 stands for a tile without picture. Starting at index 0, a 4 x 4 level loses 8 of its
    // 16 tiles, columns 0 and 2 of each row.
    if (missing)
        for (std::size_t i = 0; i < map.offsets->size(); i += 2) (*map.offsets)[i] = 0;
    return fixture::MakeMapFile(map);
}

}  // namespace

std::vector<FuzzSeed> ThumbnailFuzzSeeds() {
    std::vector<FuzzSeed> seeds;
    for (const FuzzSeed& map : FuzzSeeds()) {
        // Name byte 5 gives "map05.dat", a folder of one file with no sibling to choose.
        const ThumbnailInput alone{128, 0, {{5, map.bytes}}};
        seeds.push_back({"alone-" + map.name, WriteThumbnailInput(alone)});
    }
    // The first three levels share their bounds; the fourth has its top at 70000000 instead of
    // 60000000, so it is no sibling of the others.
    const std::vector<ThumbnailFile> pyramid{{1, Level(1, 1, 0x001F)},
                                             {2, Level(2, 2, 0x07E0)},
                                             {3, Level(4, 4, 0xF800, true)},
                                             {4, Level(8, 8, 0xFFFF, false, 70000000)}};
    struct Ask {
        const char* name;
        int size;
        std::size_t asked;
    } const asks[] = {
        {"pyramid-lower-level", 128, 2},
        {"pyramid-next-level", 257, 0},
        {"pyramid-largest", 1024, 1},
        {"pyramid-other-bounds", 300, 3},
    };
    for (const Ask& ask : asks) seeds.push_back({ask.name, WriteThumbnailInput({ask.size, ask.asked, pyramid})});
    seeds.push_back({"mosaic", WriteThumbnailInput({256, 0, {{12, Level(40, 9, 0x7BEF, true)}}})});
    // Name byte 200 is not below 100, so the file is "map.dat" and has no level digits.
    seeds.push_back({"no-digits", WriteThumbnailInput({64, 0, {{200, Level(3, 2, 0x001F)}}})});
    return seeds;
}
