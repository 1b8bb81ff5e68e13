/*
 * Turns palette indices into literal and run codes with BuildCodes, then packs those codes into
 * bytes with PackCodes.
 */
#include "mapwriter/code_stream.h"

#include <algorithm>

namespace mapwriter {

std::vector<std::uint8_t> BuildCodes(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> codes;
    // Matches the decoder's starting entry, so a stream that opens with index 0 needs no literal:
    // 0, 0, 7 becomes 49, 7.
    std::uint8_t last = 0;
    std::size_t i = 0;
    while (i < stream.size()) {
        if (stream[i] != last) {
            last = stream[i];
            codes.push_back(last);
            ++i;
        }
        std::size_t same = 0;
        while (i + same < stream.size() && stream[i + same] == last) ++same;
        i += same;
        while (same > 0) {
            // Twenty pixels of a new index 5 give literal 5, then runs of 16 and 3: codes 5, 63,
            // 50.
            const std::size_t run = std::min<std::size_t>(same, kLongestRun);
            codes.push_back(std::uint8_t(kFirstRunCode - 1 + run));
            same -= run;
        }
    }
    return codes;
}

std::vector<std::uint8_t> PackCodes(std::span<const std::uint8_t> codes) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve((codes.size() * 6 + 7) / 8);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint8_t code : codes) {
        bits |= std::uint32_t(code & 0x3F) << count;
        count += 6;
        // At most 6 bits wait before a code is added, so one code completes at most one byte.
        while (count >= 8) {
            bytes.push_back(std::uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) bytes.push_back(std::uint8_t(bits));
    return bytes;
}

}  // namespace mapwriter
