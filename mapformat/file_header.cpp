/*
 * Builds the fixed-size header in memory from plain field values. The array starts out zeroed, so
 * title bytes that no character fills stay zero, and writing the result to a file is left to the
 * caller.
 */
#include "mapformat/file_header.h"

#include <algorithm>

namespace mapformat {

std::array<std::uint8_t, kFileHeaderBytes> EncodeFileHeader(const HeaderFields& header) {
    std::array<std::uint8_t, kFileHeaderBytes> bytes{};
    std::copy(kFileMagic.begin(), kFileMagic.end(), bytes.begin());
    PutInt32(&bytes[kColsOffset], header.cols);
    PutInt32(&bytes[kRowsOffset], header.rows);
    PutInt32(&bytes[kTopOffset], header.top);
    PutInt32(&bytes[kBottomOffset], header.bottom);
    PutInt32(&bytes[kLeftOffset], header.left);
    PutInt32(&bytes[kRightOffset], header.right);
    // The cast keeps only the low eight bits, so a level of 256 would be stored as 0.
    bytes[kLevelOffset] = std::uint8_t(header.level);
    const std::size_t title = std::min(header.title.size(), std::size_t(kTitleBytes - 1));
    std::copy_n(header.title.begin(), title, bytes.begin() + kTitleOffset);  // the NUL is already there
    return bytes;
}

}  // namespace mapformat
