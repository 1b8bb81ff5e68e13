// Writes the seed corpus of a fuzz target into a folder: the map-file target's, with --paint
// the paint target's, with --thumbnail the thumbnail target's, with --routes the URL router's.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_seeds.h"
#include "fuzz/thumbnail_input.h"

int main(int argc, char** argv) {
    const std::string kind = argc == 3 ? argv[2] : "";
    if (argc < 2 || argc > 3 || (argc == 3 && kind != "--paint" && kind != "--thumbnail" && kind != "--routes")) {
        std::fprintf(stderr, "usage: %s FOLDER [--paint | --thumbnail | --routes]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const std::vector<FuzzSeed> seeds = kind == "--paint"       ? PaintFuzzSeeds()
                                        : kind == "--thumbnail" ? ThumbnailFuzzSeeds()
                                        : kind == "--routes"    ? RouteFuzzSeeds()
                                                                : FuzzSeeds();
    for (const FuzzSeed& seed : seeds) {
        std::ofstream out(folder / ("seed-" + seed.name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds in %s\n", seeds.size(), folder.c_str());
    return 0;
}
