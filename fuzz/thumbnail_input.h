#pragma once
// An input of the thumbnail target: the size a file manager asks for, the file it asks about
// and the map level files of one folder, so that the choice among sibling levels is fuzzed
// together with the files themselves. All numbers little-endian:
//   0   2   size asked: 1 + value % 1024
//   2   1   the file asked about: value % number of files
//   then per file, as many as there are (at most kMaxThumbnailFiles):
//   0   1   its name: below 100 "mapNN.dat" with those two level digits, else "map.dat"
//   1   4   uint32 length of its bytes (a longer one is cut at the input's end)
//   5   ... its bytes
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kThumbnailHeaderBytes = 3, kThumbnailFileHeaderBytes = 5;
constexpr std::size_t kMaxThumbnailFiles = 8;

struct ThumbnailFile {
    std::uint8_t name = 1;
    std::vector<std::uint8_t> bytes;
};

struct ThumbnailInput {
    int size = 128;  // 1 to 1024
    std::size_t asked = 0;
    std::vector<ThumbnailFile> files;
};

ThumbnailInput ReadThumbnailInput(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> WriteThumbnailInput(const ThumbnailInput& input);

// The file name a name byte gives.
std::string ThumbnailFileName(std::uint8_t name);

struct FuzzSeed;

// The seed corpus of the thumbnail target (fuzz/thumbnail_seeds.cpp): the map-file seeds on
// their own, the levels of one map asked at sizes that choose each of them, a level too large
// to decode whole, tiles without picture, and a sibling of other bounds.
std::vector<FuzzSeed> ThumbnailFuzzSeeds();
