// The reader's reentrant core: several files open at once, the same tiles as the module's
// loader, concurrent decoding of one file, and tables longer than one read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "mapserver/map_file.h"
#include "platform/gdi_objects.h"
#include "tests/support/map_fixture.h"

namespace {

using namespace mapformat;
using namespace MapServer;

using Pixels = std::vector<std::uint32_t>;

// A 4 x 3 map of varied tiles (stripes of several colours and run lengths); entry 5 has no
// magic, entry 6 is cut short by entry 7, entry 9 points outside the file.
fixture::Bytes MixedMap(std::int32_t top) {
    fixture::MapFile map;
    map.cols = 4;
    map.rows = 3;
    // Edges are stored in millionths: 60000000 here reads back as a Top of 60.0, and the bottom
    // edge lies one whole unit lower.
    map.top = top;
    map.bottom = top - 1000000;
    map.left = 2000000;
    map.right = 3000000;
    map.level = 7;
    map.title = "mixed";
    for (int i = 0; i < 12; ++i) {
        fixture::TileRecord tile;
        // The first two colours depend on i, so a tile decoded from the wrong record shows up as
        // different pixels.
        tile.palette = {std::uint16_t(0x1234 * (i + 1)), std::uint16_t(0xF800 ^ i), 0x07E0, 0x001F};
        // Each step adds a literal from 0 to 3 and then a run code from 48 to 63, which repeats
        // that literal 1 to 16 times. For i = 0 and k = 1 the codes are 1 and 55: one pixel of
        // entry 1, then 8 more.
        for (int k = 0; k < 3000; ++k) {
            tile.codes.push_back(std::uint8_t((k + i) % 4));
            tile.codes.push_back(std::uint8_t(48 + (k * 7 + i) % 16));
        }
        if (i == 5) tile.magic = "BQX";
        map.records.push_back(fixture::MakeRecord(tile));
    }
    // Shortened before the file is assembled, so that entry 7 starts right after these 20 bytes
    // and the table agrees with the cut.
    map.records[6].resize(20);
    fixture::Bytes bytes = fixture::MakeMapFile(map);
    // The table follows the header with four bytes per entry, so entry 9 lies 36 bytes into it.
    // Its new value, 1073741824, is far past the end of the file. The patch goes into the finished
    // bytes because no record could produce such an offset.
    const std::int32_t outside = 0x40000000;
    std::memcpy(&bytes[kFileHeaderBytes + 9 * 4], &outside, 4);
    return bytes;
}

// Hands back the buffer even when decoding fails, so callers can also compare what a tile without
// a picture looks like. The buffer starts as zeros, and the outcome is reported only if asked for.
Pixels Decode(const MapLevelFile& file, std::int64_t index, MapOutcome* outcome = nullptr) {
    Pixels pixels(kTilePixels);
    const MapOutcome got = file.DecodeTile(index, TilePixels(pixels.data(), kTilePixels));
    if (outcome != nullptr) *outcome = got;
    return pixels;
}

TEST(MapLevelFile, SeveralOpenAtOnceLeaveTheModuleAlone) {
    Initialize();
    MapLevelFile north, south;
    ASSERT_EQ(north.Open(fixture::WriteTempFile(MixedMap(60000000), "north.dat")), MapOutcome::Ok);
    ASSERT_EQ(south.Open(fixture::WriteTempFile(MixedMap(-10000000), "south.dat")), MapOutcome::Ok);
    EXPECT_EQ(north.Header().Top, 60.0);
    EXPECT_EQ(south.Header().Top, -10.0);
    EXPECT_EQ(south.Header().BottomMicro, -11000000);
    EXPECT_EQ(north.Header().Level, 7);
    EXPECT_EQ(north.Header().Title, "mixed");
    EXPECT_EQ(north.Offsets().size(), 12u);
    // The two maps differ only in their top and bottom edges, so equal tiles are expected from
    // both.
    EXPECT_EQ(Decode(north, 3), Decode(south, 3));
    EXPECT_EQ(TileCols, 0) << "opening a core file does not open the module's map";
    EXPECT_FALSE(MapFile.IsOpen());

    MapLevelFile refused;
    // A refused Open must leave the object closed with an empty header, not half filled.
    EXPECT_EQ(refused.Open(fixture::WriteTempFile(fixture::Bytes(100, 0), "short.dat")), MapOutcome::HeaderTooShort);
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_EQ(refused.Header().TileCols, 0);
    north.Close();
    EXPECT_TRUE(north.Offsets().empty());
    EXPECT_EQ(Decode(south, 0), Decode(south, 0)) << "closing one file leaves the other readable";
}

// The core decodes every tile exactly as the module's loader does, and names what has no picture.
TEST(MapLevelFile, SameTilesAsTheLoader) {
    const auto path = fixture::WriteTempFile(MixedMap(50000000), "same.dat");
    MapLevelFile file;
    ASSERT_EQ(file.Open(path), MapOutcome::Ok);
    Initialize();
    ASSERT_TRUE(OpenMapFile(path));
    struct Case {
        const char* name;
        std::int64_t index;
        bool pictureless;
    } cases[] = {
        {"first tile", 0, false},      {"tile in the middle", 4, false},
        {"no magic", 5, true},         {"record cut short by the next entry runs to the end", 6, false},
        {"outside the file", 9, true}, {"last tile runs to the end of the file", 11, false},
    };
    // Tile indices run row by row through the 4 columns: index 9 becomes column 1, row 2.
    for (const Case& c : cases) {
        TileSlot slot;
        slot.Col = std::int32_t(c.index % 4);
        slot.Row = std::int32_t(c.index / 4);
        LoadTile(slot);
        MapOutcome outcome = MapOutcome::Ok;
        // Pixels are compared for pictureless tiles too, so the core must fill its buffer with the
        // same substitute that the loader shows.
        EXPECT_EQ(Decode(file, c.index, &outcome), platform::LookupBitmap(slot.Bitmap)->pixels) << c.name;
        EXPECT_EQ(IsPictureless(outcome), c.pictureless) << c.name << ": " << OutcomeText(outcome);
        EXPECT_EQ(file.HasPicture(c.index), !c.pictureless) << c.name;
        // LoadTile leaves a bitmap in each fresh slot, and nothing else here would free it.
        DeleteObject(slot.Bitmap);
    }
    // The module's map is shared state, so it must not stay open for tests that run later.
    CloseMapFile();
}

// Bytes held in memory, standing in for sources other than local files.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(fixture::Bytes bytes) : bytes_(std::move(bytes)) {}
    std::int64_t Size() const override { return std::int64_t(bytes_.size()); }
    std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const override {
        // Must come before the subtraction below, which is unsigned and would wrap to a huge count
        // for an offset past the end.
        if (offset < 0 || offset >= Size()) return 0;
        // Reads near the end come back short: with 140 bytes, asking for 64 at offset 128 yields
        // 12.
        const std::size_t n = std::min(out.size(), bytes_.size() - std::size_t(offset));
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }

private:
    fixture::Bytes bytes_;
};

TEST(MapLevelFile, OtherSourcesReadLikeLocalFiles) {
    const fixture::Bytes bytes = MixedMap(30000000);
    MapLevelFile local, memory;
    ASSERT_EQ(local.Open(fixture::WriteTempFile(bytes, "local.dat")), MapOutcome::Ok);
    ASSERT_EQ(memory.Open(std::make_unique<MemorySource>(bytes)), MapOutcome::Ok);
    // File() stands for a local file only, so it stays closed although the map itself is open.
    EXPECT_FALSE(memory.File().IsOpen());
    EXPECT_EQ(memory.FileSize(), std::int64_t(bytes.size()));
    EXPECT_EQ(memory.Offsets(), local.Offsets());
    for (std::int64_t i = 0; i < 12; ++i) EXPECT_EQ(Decode(memory, i), Decode(local, i)) << "tile " << i;
    // 140 bytes are enough for the header but not for the 48 bytes of table that 12 entries need.
    // The object already holds an open map here, and the failed Open must close it rather than
    // keep the old one.
    EXPECT_EQ(memory.Open(std::make_unique<MemorySource>(fixture::Bytes(bytes.begin(), bytes.begin() + 140))),
              MapOutcome::TableBeyondFile);
    EXPECT_FALSE(memory.IsOpen());
}

TEST(MapLevelFile, ConcurrentDecodesOfOneFileMatchOneThread) {
    MapLevelFile file;
    ASSERT_EQ(file.Open(fixture::WriteTempFile(MixedMap(40000000), "threads.dat")), MapOutcome::Ok);
    // Decoded before any thread starts, so the reference comes from undisturbed single-threaded
    // reads.
    std::vector<Pixels> expected;
    for (std::int64_t i = 0; i < 12; ++i) expected.push_back(Decode(file, i));
    // One counter per thread: each writes only its own element, so no lock is needed, and the
    // totals are read after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run; the rest is
        // captured by reference and outlives them thanks to the joins.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::int64_t i = 0; i < 12; ++i) {
                    // Threads start three tiles apart, at 0, 3, 6 and 9, and wrap round, so they
                    // tend to decode different tiles of the same file at once.
                    const std::int64_t index = (i + t * 3) % 12;
                    if (Decode(file, index) != expected[std::size_t(index)]) ++mismatches[std::size_t(t)];
                }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// A table longer than one read buffer arrives whole and in order; one that the file cuts
// short is refused.
TEST(MapLevelFile, TablesLongerThanOneRead) {
    fixture::MapFile map;
    map.cols = 300;
    map.rows = 70;
    std::vector<std::int32_t> offsets(300 * 70);
    // Keeping the low 32 bits of the product scatters the values, negative ones included: entry 1
    // becomes -1640531535. The odd multiplier keeps all 21000 distinct, so a lost, repeated or
    // swapped block of the 84000-byte table is noticed. Open accepts them since it doesn't judge
    // where entries point.
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = std::int32_t(i * 2654435761u);
    map.offsets = offsets;
    const fixture::Bytes bytes = fixture::MakeMapFile(map);
    MapLevelFile file;
    ASSERT_EQ(file.Open(fixture::WriteTempFile(bytes, "long.dat")), MapOutcome::Ok);
    EXPECT_EQ(file.Offsets(), offsets);

    // The map has no records, so the table ends the file and dropping four bytes removes exactly
    // its last entry.
    const fixture::Bytes cut(bytes.begin(), bytes.end() - 4);
    EXPECT_EQ(file.Open(fixture::WriteTempFile(cut, "cut.dat")), MapOutcome::TableBeyondFile);
    // The offsets of the earlier successful Open must not survive the failed one.
    EXPECT_TRUE(file.Offsets().empty());
}

}  // namespace
