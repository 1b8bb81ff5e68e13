// Fuzz target: the input as a map level file, opened and its tiles loaded. Every decoded
// tile is also checked against the per-pixel decoder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/memory_file.h"
#include "mapserver/map_file.h"
#include "platform/gdi_objects.h"

namespace {

// A tile costs about a millisecond under the sanitizers (twice, with the per-pixel check);
// larger tables are sampled evenly so that the fuzzer keeps a useful pace.
constexpr std::size_t kMaxTilesLoaded = 4;

void CheckAgainstPerPixel(std::int64_t index, HBITMAP bitmap) {
    const std::vector<std::uint8_t> record = MapServer::ReadRecord(MapServer::LocateRecord(index));
    std::vector<std::uint32_t> expected(mapformat::kTilePixels);
    mapformat::TileDecoderState state;
    const mapformat::MapOutcome outcome = mapformat::DecodeTile(
        record, mapformat::TilePixels(expected.data(), mapformat::kTilePixels), state, mapformat::DecodePath::PerPixel);
    const auto object = platform::LookupBitmap(bitmap);
    if (!object || object->pixels != expected) {
        std::fprintf(stderr, "tile %lld: fast decoder differs from the per-pixel loop\n", (long long)index);
        std::abort();
    }
    if (mapformat::CheckTileRecord(record) != outcome) {
        std::fprintf(stderr, "tile %lld: record check disagrees with the decoder\n", (long long)index);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace MapServer;
    static const bool initialized = [] {
        Initialize();
        return true;
    }();
    (void)initialized;

    const std::size_t liveBitmaps = platform::LiveBitmapCount();
    const MemoryFile file(data, size);
    if (OpenMapFile(file.Path())) {
        const std::size_t tiles = TileOffsets.size();
        const std::size_t step = tiles <= kMaxTilesLoaded ? 1 : tiles / kMaxTilesLoaded;
        std::size_t slot = 0;
        for (std::size_t index = 0; index < tiles; index += step) {
            TileSlot& s = TileCache[slot++ % TileCache.size()];
            s.Col = std::int32_t(index % std::size_t(TileCols));
            s.Row = std::int32_t(index / std::size_t(TileCols));
            LoadTile(s);
            if (s.Bitmap == 0) std::abort();
            CheckAgainstPerPixel(std::int64_t(index), s.Bitmap);
        }
        // One tile past the grid: the warning path.
        TileSlot& outside = TileCache[slot % TileCache.size()];
        outside.Col = 0;
        outside.Row = TileRows;
        LoadTile(outside);
        if (outside.Bitmap != 0) std::abort();
    }
    CloseMapFile();
    if (platform::LiveBitmapCount() != liveBitmaps) std::abort();
    return 0;
}
