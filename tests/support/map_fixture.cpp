/*
 * Builds map level files in memory, little-endian and byte by byte, and keeps the temporary folder
 * they are written to. Codes are packed into records, records are laid out behind a header and an
 * offset table, and the finished bytes go to disk under the per-process folder. Overrides for the
 * colour count and the table are written as given, even where they contradict the data, so a test
 * can build a damaged file.
 */
#include "tests/support/map_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fixture {
namespace {

// Overwrites four bytes in place, so `out` must already reach `at + 4`. Going through unsigned
// gives negative values their two's complement bytes: -2 becomes FE FF FF FF.
void PutInt32(Bytes& out, std::size_t at, std::int32_t value) {
    const auto u = std::uint32_t(value);
    for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(u >> (8 * i));
}

void PutUint16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = std::uint8_t(value);
    out[at + 1] = std::uint8_t(value >> 8);
}

}  // namespace

Bytes PackCodes(std::span<const std::uint8_t> codes) {
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint8_t code : codes) {
        // New codes go above the bits still waiting. For 1, 2, 3, 4: 1 waits, 2 << 6 makes 81 and
        // leaves 4 zero bits, 3 << 4 makes 30 and leaves 2, 4 << 2 makes 10.
        bits |= std::uint32_t(code & 0x3F) << count;
        count += 6;
        while (count >= 8) {
            out.push_back(std::uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // Leftover bits get a byte of their own with zeros on top, so two codes take two bytes. Empty
    // input gives no bytes.
    if (count > 0) out.push_back(std::uint8_t(bits));
    return out;
}

std::vector<std::uint8_t> UniformTileCodes(std::uint8_t literal) {
    std::vector<std::uint8_t> codes{literal};
    int remaining = 65536 - 1;
    while (remaining > 0) {
        const int run = remaining < 16 ? remaining : 16;
        // Codes 48 to 63 stand for runs of 1 to 16. The 65535 pixels after the literal take 4095
        // runs of 16 (code 63) and one of 15 (code 62).
        codes.push_back(std::uint8_t(47 + run));
        remaining -= run;
    }
    return codes;
}

Bytes MakeRecord(const TileRecord& tile) {
    Bytes out(26, 0);
    for (std::size_t i = 0; i < 3 && i < tile.magic.size(); ++i) out[i] = std::uint8_t(tile.magic[i]);
    PutInt32(out, 8, tile.top);
    PutInt32(out, 12, tile.bottom);
    PutInt32(out, 16, tile.left);
    PutInt32(out, 20, tile.right);
    // An overriding count changes these two bytes alone; the palette below is still written whole.
    PutUint16(out, 24, tile.colourCount.value_or(std::uint16_t(tile.palette.size())));
    for (std::uint16_t colour : tile.palette) {
        out.push_back(std::uint8_t(colour));
        out.push_back(std::uint8_t(colour >> 8));
    }
    const Bytes packed = PackCodes(tile.codes);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<std::int32_t> RecordOffsets(const MapFile& map) {
    std::vector<std::int32_t> offsets;
    // For a 2 x 1 map with records of 30 and 40 bytes the table ends at 128 + 8, so the offsets
    // are 136 and 166.
    std::int64_t at = 128 + std::int64_t(map.cols) * std::int64_t(map.rows) * 4;
    for (const Bytes& record : map.records) {
        offsets.push_back(std::int32_t(at));
        at += std::int64_t(record.size());
    }
    return offsets;
}

Bytes MakeMapFile(const MapFile& map) {
    Bytes out(128, 0);
    for (std::size_t i = 0; i < 4 && i < map.magic.size(); ++i) out[i] = std::uint8_t(map.magic[i]);
    PutInt32(out, 4, map.cols);
    PutInt32(out, 8, map.rows);
    PutInt32(out, 12, map.top);
    PutInt32(out, 16, map.bottom);
    PutInt32(out, 20, map.left);
    PutInt32(out, 24, map.right);
    out[28] = map.level;
    for (std::size_t i = 0; i < map.title.size() && i < 99; ++i) out[29 + i] = std::uint8_t(map.title[i]);

    const std::int64_t tiles = std::int64_t(map.cols) * std::int64_t(map.rows);
    std::vector<std::int32_t> offsets;
    if (map.offsets) {
        offsets = *map.offsets;
    } else if (tiles > 0) {
        offsets = RecordOffsets(map);
        // Pads the table with 0 for missing records and drops entries beyond cols x rows, though
        // the bytes of surplus records are still appended below.
        offsets.resize(std::size_t(tiles), 0);
    }
    const std::size_t tableAt = out.size();
    out.resize(out.size() + offsets.size() * 4);
    for (std::size_t i = 0; i < offsets.size(); ++i) PutInt32(out, tableAt + 4 * i, offsets[i]);
    for (const Bytes& record : map.records) out.insert(out.end(), record.begin(), record.end());
    return out;
}

std::filesystem::path TempDir() {
    static const std::filesystem::path dir = [] {
        auto base = std::filesystem::temp_directory_path() / ("tessellor-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(base);
        // Finished before `dir` is, and therefore destroyed after it at exit, which is why it
        // holds its own copy of the path. The error code keeps remove_all from throwing out of the
        // destructor.
        static struct Cleanup {
            std::filesystem::path path;
            ~Cleanup() {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        } cleanup{base};
        return base;
    }();
    return dir;
}

std::filesystem::path FreshTempFolder(const std::string& name) {
    const auto folder = TempDir() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::vector<std::string> FolderListing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path WriteTempFile(const Bytes& bytes, const std::string& name) {
    const auto path = TempDir() / name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) throw std::runtime_error("cannot write test file " + path.string());
    return path;
}

}  // namespace fixture
