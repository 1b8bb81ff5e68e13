// The mutator of the paint target (libFuzzer builds only): now and then a new view, else the
// map after it through the structure-aware map mutator.
#include <algorithm>
#include <random>

#include "fuzz/map_mutator.h"
#include "fuzz/paint_view.h"

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    if (maxSize < kViewBytes + 128) return LLVMFuzzerMutate(data, size, maxSize);
    if (size < kViewBytes) {
        std::fill(data + size, data + kViewBytes, std::uint8_t(0));
        size = kViewBytes;
    }
    std::minstd_rand random(seed);
    if (random() % 4 == 0) {
        // Origins near tile edges and view sizes around whole tiles matter most.
        const std::size_t field = random() % 5;
        const std::uint32_t value =
            random() % 2 == 0 ? std::uint32_t(random()) : std::uint32_t(256 * (random() % 8) + random() % 3 - 1);
        const std::size_t at[] = {0, 4, 8, 10, 12};
        const std::size_t width[] = {4, 4, 2, 2, 1};
        for (std::size_t i = 0; i < width[field]; ++i) data[at[field] + i] = std::uint8_t(value >> (8 * i));
        return size;
    }
    return kViewBytes + MutateMapFile(data + kViewBytes, size - kViewBytes, maxSize - kViewBytes, unsigned(random()));
}
