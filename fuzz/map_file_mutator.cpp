// The structure-aware mutator of the map-file target (libFuzzer builds only).
#include "fuzz/map_mutator.h"

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return MutateMapFile(data, size, maxSize, seed);
}
