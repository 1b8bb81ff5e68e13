// The mutator of the thumbnail target (libFuzzer builds only): mostly one file through the
// structure-aware map mutator, else the folder around it: the size asked, which file is asked
// about, files added, removed or renamed, and bounds copied between files so that siblings of
// the same map, which the thumbnail compares, are common.
#include <algorithm>
#include <cstring>
#include <random>

#include "fuzz/map_mutator.h"
#include "fuzz/thumbnail_input.h"

namespace {

using Random = std::minstd_rand;

constexpr std::size_t kBoundsAt = 12, kBoundsBytes = 16;  // top, bottom, left, right

std::size_t Below(Random& random, std::size_t n) {
    return std::size_t(random() % n);
}

// A name byte: mostly level digits 01 to 19, now and then any.
std::uint8_t SomeName(Random& random) {
    return Below(random, 8) == 0 ? std::uint8_t(random()) : std::uint8_t(1 + Below(random, 19));
}

// Sizes around whole tiles matter most: a level is chosen by its side in tiles.
int SomeSize(Random& random) {
    if (Below(random, 2) == 0) return 1 + int(Below(random, 1024));
    return std::clamp(256 * int(Below(random, 5)) + int(Below(random, 3)) - 1, 1, 1024);
}

void MutateFile(ThumbnailFile& file, std::size_t room, Random& random) {
    std::vector<std::uint8_t> bytes = file.bytes;
    const std::size_t size = bytes.size();
    bytes.resize(std::max(room, size));
    bytes.resize(MutateMapFile(bytes.data(), size, bytes.size(), unsigned(random())));
    file.bytes = std::move(bytes);
}

void CopyBounds(const ThumbnailFile& from, ThumbnailFile& to) {
    if (from.bytes.size() < kBoundsAt + kBoundsBytes || to.bytes.size() < kBoundsAt + kBoundsBytes) return;
    std::copy_n(from.bytes.begin() + kBoundsAt, kBoundsBytes, to.bytes.begin() + kBoundsAt);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    Random random(seed);
    ThumbnailInput input = ReadThumbnailInput(data, size);
    if (maxSize < 256) return LLVMFuzzerMutate(data, size, maxSize);
    if (input.files.empty()) input.files.push_back({SomeName(random), {}});
    const std::size_t used = WriteThumbnailInput(input).size();
    ThumbnailFile& one = input.files[Below(random, input.files.size())];
    switch (Below(random, 12)) {
        case 0:
            input.size = SomeSize(random);
            break;
        case 1:
            input.asked = Below(random, input.files.size());
            break;
        case 2:  // a sibling: a copy of a file under another level, then changed
            if (input.files.size() < kMaxThumbnailFiles && used + one.bytes.size() + 64 < maxSize) {
                ThumbnailFile sibling = one;
                sibling.name = SomeName(random);
                MutateFile(sibling, maxSize - used - kThumbnailFileHeaderBytes, random);
                CopyBounds(one, sibling);
                input.files.push_back(std::move(sibling));
            }
            break;
        case 3:
            if (input.files.size() > 1)
                input.files.erase(input.files.begin() + std::ptrdiff_t(Below(random, input.files.size())));
            break;
        case 4:
            one.name = SomeName(random);
            break;
        case 5:
            CopyBounds(input.files[Below(random, input.files.size())], one);
            break;
        default:
            MutateFile(one, maxSize - used + one.bytes.size(), random);
            break;
    }
    if (!input.files.empty()) input.asked %= input.files.size();
    const std::vector<std::uint8_t> out = WriteThumbnailInput(input);
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
