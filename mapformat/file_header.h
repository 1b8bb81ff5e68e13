#pragma once
// A file header as stored, for writing (the reader's MapLevelHeader also gives the bounds in
// degrees). Layout in format.h.
#include <array>
#include <cstdint>
#include <string>

#include "mapformat/format.h"

namespace mapformat {

struct HeaderFields {
    std::int32_t cols = 0, rows = 0;
    std::int32_t top = 0, bottom = 0, left = 0, right = 0;  // micro-degrees
    int level = 0;
    std::string title;  // Windows-1252, at most kTitleBytes - 1 bytes
};

// The 128 header bytes; a longer title is cut to leave its NUL.
std::array<std::uint8_t, kFileHeaderBytes> EncodeFileHeader(const HeaderFields& header);

}  // namespace mapformat
