#pragma once
// The seed corpus of the map-file fuzz target: small well-formed maps and a few malformed
// ones. make_fuzz_seeds writes it out; the replay test runs the target over it.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/map_fixture.h"

struct FuzzSeed {
    std::string name;
    fixture::Bytes bytes;
};

std::vector<FuzzSeed> FuzzSeeds();

// The seeds of the paint target: each map behind a few views (origin, size, overlay).
std::vector<FuzzSeed> PaintFuzzSeeds();

// The seeds of the URL router: a method byte, then a request target of each kind.
std::vector<FuzzSeed> RouteFuzzSeeds();

// The inputs kept in `folder` (past findings of a fuzz target), by name; none when it is absent.
std::vector<FuzzSeed> FuzzFilesIn(const std::filesystem::path& folder);
