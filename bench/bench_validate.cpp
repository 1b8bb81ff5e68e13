// validate against what it cannot avoid: one plain read of the file and one decode of each
// distinct record, on a file whose 2,097,151 table entries all point at different offsets
// and on a map whose every tile holds its own picture.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "mapcheck/map_check.h"
#include "mapformat/map_level_file.h"
#include "tests/support/map_fixture.h"

namespace {

using namespace mapformat;

constexpr std::int32_t kLargestTable = 2097151;

// A tile that uses all 48 colours in short runs, shifted by `seed`, so records differ.
fixture::Bytes VariedRecord(int seed) {
    fixture::TileRecord tile;
    for (int i = 0; i < kMaxPaletteEntries; ++i) tile.palette.push_back(std::uint16_t(seed * 131 + i * 1361));
    for (int pixels = 0, k = seed; pixels < kTilePixels; ++k) {
        const int run = std::min(1 + k % 4, kTilePixels - pixels);
        tile.codes.push_back(std::uint8_t(k % kMaxPaletteEntries));
        if (run > 1) tile.codes.push_back(std::uint8_t(kFirstRunCode + run - 2));
        pixels += run;
    }
    return fixture::MakeRecord(tile);
}

// 2,097,151 entries at consecutive byte offsets over a run of records, about 10.7 MB: every
// entry a distinct record, most without magic, each running to the end of the file.
const std::string& DistinctOffsetsFile() {
    static const std::string path = [] {
        fixture::MapFile map;
        map.cols = kLargestTable;
        map.top = 50000000, map.bottom = 40000000, map.left = 10000000, map.right = 20000000;
        const std::int32_t data = kFileHeaderBytes + 4 * kLargestTable;
        std::vector<std::int32_t> offsets(kLargestTable);
        for (std::int32_t i = 0; i < kLargestTable; ++i) offsets[std::size_t(i)] = data + i;
        map.offsets = offsets;
        std::size_t bytes = 0;
        for (int seed = 0; bytes < 2300000; ++seed) {
            map.records.push_back(VariedRecord(seed));
            bytes += map.records.back().size();
        }
        return fixture::WriteTempFile(fixture::MakeMapFile(map), "distinct-offsets.dat").string();
    }();
    return path;
}

// 48 x 48 tiles, each its own record with its own picture.
const std::string& OwnPictureFile() {
    static const std::string path = [] {
        fixture::MapFile map;
        map.cols = map.rows = 48;
        map.top = 50000000, map.bottom = 40000000, map.left = 10000000, map.right = 20000000;
        for (int i = 0; i < map.cols * map.rows; ++i) map.records.push_back(VariedRecord(i));
        return fixture::WriteTempFile(fixture::MakeMapFile(map), "own-pictures.dat").string();
    }();
    return path;
}

const std::string& FileOf(int which) {
    return which == 0 ? DistinctOffsetsFile() : OwnPictureFile();
}

void BM_Validate(benchmark::State& state, int which) {
    const std::string& path = FileOf(which);
    std::int64_t findings = 0;
    for (auto _ : state) {
        findings = mapcheck::CheckMapFile(path, [](const mapcheck::Finding&) {});
        benchmark::DoNotOptimize(findings);
    }
    state.counters["findings"] = double(findings);
}

// The floor: the file read once from start to end, then each distinct record decoded once
// from memory.
void BM_ReadAndDecodeDistinctRecords(benchmark::State& state, int which) {
    const std::string& path = FileOf(which);
    MapLevelFile map;
    if (map.Open(path) != MapOutcome::Ok) state.SkipWithError("cannot open the file");
    std::set<std::pair<std::int64_t, std::int64_t>> distinct;
    for (std::int64_t i = 0; i < std::int64_t(map.Offsets().size()); ++i) {
        const RecordLocation where = map.Locate(i);
        if (where.outcome == MapOutcome::Ok) distinct.emplace(where.offset, where.length);
    }
    std::vector<std::uint8_t> file(std::size_t(map.FileSize()));
    std::vector<std::uint32_t> pixels(kTilePixels);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t done = 0;
        for (ssize_t got = 1; got > 0 && done < file.size(); done += std::size_t(std::max<ssize_t>(got, 0)))
            got = ::read(fd, file.data() + done, std::min<std::size_t>(1 << 20, file.size() - done));
        ::close(fd);
        for (const auto& [offset, length] : distinct) {
            TileDecoderState decoder;
            benchmark::DoNotOptimize(DecodeTile({file.data() + offset, std::size_t(length)},
                                                TilePixels(pixels.data(), kTilePixels), decoder));
        }
    }
    state.counters["records"] = double(distinct.size());
}

BENCHMARK_CAPTURE(BM_Validate, distinct_offsets, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAndDecodeDistinctRecords, distinct_offsets, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Validate, own_pictures, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAndDecodeDistinctRecords, own_pictures, 1)->Unit(benchmark::kMillisecond);

}  // namespace
