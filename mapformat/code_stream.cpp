#include "mapformat/code_stream.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mapformat {
namespace {

// Bit k set where stream[first + k] differs from the index before it, for the up to 64
// places from `first` on; the first place of the stream is never a change.
std::uint64_t ChangesIn(std::span<const std::uint8_t> stream, std::size_t first) {
    std::uint64_t changes = 0;
    std::size_t k = first == 0 ? 1 : 0;
#if defined(__SSE2__)
    if (first > 0 && first + 64 <= stream.size()) {
        for (; k < 64; k += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream.data() + first + k));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream.data() + first + k - 1));
            const auto same = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)));
            changes |= std::uint64_t(~same & 0xFFFFu) << k;
        }
        return changes;
    }
#endif
    const std::size_t count = std::min<std::size_t>(64, stream.size() - first);
    for (; k < count; ++k) changes |= std::uint64_t(stream[first + k] != stream[first + k - 1]) << k;
    return changes;
}

}  // namespace

std::vector<std::uint8_t> BuildCodes(std::span<const std::uint8_t> stream) {
    // Never more codes than pixels, as every code stands for at least one; one byte more lets
    // each step store its code before deciding whether to keep it.
    std::vector<std::uint8_t> codes(stream.size() + 1);
    std::uint8_t* out = codes.data();
    const std::size_t n = stream.size();
    // Each stretch of one index, found through a mask of the places where the index changes,
    // so that short stretches cost no mispredicted branches.
    std::uint8_t last = 0;
    std::size_t start = 0;
    const auto emit = [&](std::size_t end) {
        const std::uint8_t index = stream[start];
        const bool literal = index != last;
        *out = last = index;
        out += literal;
        std::size_t same = end - start - std::size_t(literal);
        for (; same > std::size_t(kLongestRun); same -= kLongestRun)
            *out++ = std::uint8_t(kFirstRunCode - 1 + kLongestRun);
        *out = std::uint8_t(kFirstRunCode - 1 + same);
        out += same != 0;
        start = end;
    };
    for (std::size_t first = 0; first < n; first += 64) {
        const std::uint64_t changes = ChangesIn(stream, first);
        for (std::uint64_t left = changes; left != 0; left &= left - 1)
            emit(first + std::size_t(std::countr_zero(left)));
    }
    if (n > 0) emit(n);
    codes.resize(std::size_t(out - codes.data()));
    return codes;
}

std::vector<std::uint8_t> PackCodes(std::span<const std::uint8_t> codes) {
    std::vector<std::uint8_t> bytes((codes.size() * 6 + 7) / 8);
    std::uint8_t* out = bytes.data();
    std::size_t i = 0;
    for (; i + 4 <= codes.size(); i += 4, out += 3) {
        const std::uint32_t bits = std::uint32_t(codes[i] & 0x3F) | std::uint32_t(codes[i + 1] & 0x3F) << 6 |
                                   std::uint32_t(codes[i + 2] & 0x3F) << 12 | std::uint32_t(codes[i + 3] & 0x3F) << 18;
        out[0] = std::uint8_t(bits), out[1] = std::uint8_t(bits >> 8), out[2] = std::uint8_t(bits >> 16);
    }
    std::uint32_t bits = 0;
    int count = 0;
    for (; i < codes.size(); ++i) {
        bits |= std::uint32_t(codes[i] & 0x3F) << count;
        count += 6;
        if (count >= 8) *out++ = std::uint8_t(bits), bits >>= 8, count -= 8;
    }
    if (count > 0) *out++ = std::uint8_t(bits);
    return bytes;
}

}  // namespace mapformat
