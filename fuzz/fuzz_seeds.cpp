// The seed corpus of the map-file fuzz target, built with the test fixture writer.
#include "fuzz/fuzz_seeds.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// The palette words are the low 16 bits of a generator started from the given seed, so equal
// arguments give the same record each run. The colour count is independent of the codes: literals
// may index past a short or empty palette.
fixture::Bytes Tile(int colours, std::vector<std::uint8_t> codes, std::uint32_t seed) {
    std::mt19937 random(seed);
    fixture::TileRecord tile;
    tile.top = 45000000;
    tile.bottom = 44000000;
    tile.left = -1000000;
    tile.right = 0;
    for (int i = 0; i < colours; ++i) tile.palette.push_back(std::uint16_t(random()));
    tile.codes = std::move(codes);
    return fixture::MakeRecord(tile);
}

// Literals with runs mixed in, about `runPercent` of the codes being runs.
std::vector<std::uint8_t> Codes(int count, int runPercent, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> codes;
    // Each code takes two draws, one for the kind and one for the value: 48 to 63 for a run, 0 to
    // 47 for a literal. With 20000 codes at 30 percent, about 6000 are runs.
    for (int i = 0; i < count; ++i)
        codes.push_back(std::uint8_t(int(random() % 100) < runPercent ? 48 + random() % 16 : random() % 48));
    return codes;
}

}  // namespace

std::vector<FuzzSeed> FuzzSeeds() {
    std::vector<FuzzSeed> seeds;
    fixture::MapFile map;
    map.title = "Seed";
    map.records = {Tile(1, fixture::UniformTileCodes(0), 1)};
    seeds.push_back({"uniform", fixture::MakeMapFile(map)});

    map.cols = 2;
    map.rows = 2;
    // Palette sizes at and around the 48 literals: exactly 48, only 3, none at all, and 60, more
    // than a literal can name.
    map.records = {Tile(48, Codes(20000, 30, 2), 2), Tile(3, Codes(7000, 90, 3), 3), Tile(0, Codes(100, 10, 4), 4),
                   Tile(60, Codes(30000, 5, 5), 5)};
    seeds.push_back({"colour-counts", fixture::MakeMapFile(map)});

    map.cols = 3;
    map.rows = 2;
    map.records = {Tile(48, Codes(300, 50, 6), 6)};
    // One record serves six grid cells through offsets set by hand: out of order, negative, and
    // far larger than so small a record needs.
    map.offsets = std::vector<std::int32_t>{152, 140, 180, 160, -5, 100000};
    seeds.push_back({"odd-offsets", fixture::MakeMapFile(map)});

    // The reset also drops the hand-set offsets, which would otherwise carry over into this map.
    map = {};
    map.cols = 2;
    map.rows = 1;
    fixture::Bytes noMagic = Tile(4, Codes(500, 20, 7), 7);
    noMagic[2] = 'X';
    fixture::Bytes cut = Tile(5, Codes(5000, 20, 8), 8);
    // 5000 codes of 64 possible values take 3750 bytes at six bits each, so the record ends in the
    // middle of its codes.
    cut.resize(1000);
    map.records = {noMagic, cut};
    seeds.push_back({"malformed-records", fixture::MakeMapFile(map)});

    map = {};
    map.cols = 0;
    map.rows = 40;
    map.title = std::string(99, 'x');
    seeds.push_back({"empty-grid", fixture::MakeMapFile(map)});
    return seeds;
}

// Puts each view before each map in the layout that ReadView takes apart: x and y in four bytes
// each, width and height in two, one flag byte, then the map file from byte 13. The two must
// change together.
std::vector<FuzzSeed> PaintFuzzSeeds() {
    struct View {
        const char* name;
        std::int32_t x, y;
        std::uint16_t width, height;
        std::uint8_t flags;  // 1 overlay, 2 decimal captions, 4 moving, 8 idle binding
    } views[] = {
        {"overlay", 0, 0, 616, 430, 1},
        {"offset-decimal", 300, 100, 400, 300, 3},
        {"edge-moving", 255, 511, 2, 1, 4},
    };
    std::vector<FuzzSeed> seeds;
    for (const FuzzSeed& map : FuzzSeeds()) {
        for (const View& view : views) {
            fixture::Bytes bytes;
            for (const std::int32_t value : {view.x, view.y})
                for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(std::uint32_t(value) >> (8 * i)));
            // Low byte first: 616 is 0x0268 and becomes 68 02.
            for (const std::uint16_t value : {view.width, view.height})
                for (int i = 0; i < 2; ++i) bytes.push_back(std::uint8_t(value >> (8 * i)));
            bytes.push_back(view.flags);
            bytes.insert(bytes.end(), map.bytes.begin(), map.bytes.end());
            seeds.push_back({map.name + "-" + view.name, std::move(bytes)});
        }
    }
    return seeds;
}

std::vector<FuzzSeed> RouteFuzzSeeds() {
    const char* targets[] = {"/",
                             "/maps.json",
                             "/maps/world/",
                             "/maps/world/map.json",
                             "/maps/world/tilejson.json",
                             "/maps/world/3/5/2.png",
                             "/maps/world/native/4/7/3.png",
                             "/wmts/1.0.0/WMTSCapabilities.xml",
                             "/leaflet/images/layers.png",
                             "/static/map.js",
                             "/text/-45.5/170.25.json",
                             "/maps/%2e%2e/0/0/0.png?x=1"};
    std::vector<FuzzSeed> seeds;
    int i = 0;
    for (const char* target : targets) {
        // The fuzz target takes this byte modulo 3, so even entries go in as GET and odd ones as
        // HEAD.
        const std::string text = std::string(1, char(i % 2)) + target;
        seeds.push_back({"route-" + std::to_string(i++), fixture::Bytes(text.begin(), text.end())});
    }
    // A first byte of 2 makes the target read the method from the text up to the space, here POST.
    const std::string post = "\x02POST /maps/world/0/0/0.png";
    seeds.push_back({"route-post", fixture::Bytes(post.begin(), post.end())});
    return seeds;
}

std::vector<FuzzSeed> FuzzFilesIn(const std::filesystem::path& folder) {
    std::vector<FuzzSeed> files;
    std::error_code error;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().filename().string(), {std::istreambuf_iterator<char>(in), {}}});
    }
    // Directory order is unspecified; sorting by name keeps the list stable between runs.
    std::sort(files.begin(), files.end(), [](const FuzzSeed& a, const FuzzSeed& b) { return a.name < b.name; });
    return files;
}
