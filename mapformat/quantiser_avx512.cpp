// The encoder's kernels built for AVX-512, sixteen lanes per step; quantiser.cpp picks them
// when the processor has AVX-512. Built without contracted multiply-adds, so their answers
// equal the portable ones.
#include <immintrin.h>

#include "mapformat/colour.h"
#include "mapformat/format.h"
#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

// Maps pixels to 16-bit colours and palette entries, and writes a tile's entries out as stream
// rows while measuring the error. The functions keep no state between calls: tables, inputs and
// outputs all come through the arguments. ColoursOfPixelsAvx512 writes colours in the form that
// ChoosePixelsAvx512 takes to find a pixel's row of choices, and the indices written there are of
// the kind StreamRowsAvx512 reads. The two per-pixel loops hand a remainder of fewer than sixteen
// to shared helpers, while StreamRowsAvx512 works on one whole tile.
NearestSearchFunction NearestAvx512;
MoveChangeFunction MoveChangesAvx512;
ChoosePixelsFunction ChoosePixelsAvx512;
StreamRowsFunction StreamRowsAvx512;
ColoursOfPixelsFunction ColoursOfPixelsAvx512;

// The search itself is in the shared template, which the AVX2 build instantiates with 8, so a
// change to the method belongs there and not in one build.
void NearestAvx512(const float* colours, std::size_t count, const SpaceArrays& queries, const std::uint32_t* which,
                   std::size_t n, const NearestAnswers& answers) {
    NearestOfMany<16>(colours, count, queries, which, n, answers);
}

void MoveChangesAvx512(const float* candidates, std::size_t count, const MoveSamples& samples, std::size_t n,
                       float* change) {
    MoveChangesOf<16>(candidates, count, samples, n, change);
}

// Sixteen pixels a step, their choices gathered by colour.
void ChoosePixelsAvx512(const std::uint32_t* pixels, const std::uint16_t* colours, std::size_t n,
                        const std::uint32_t* choices, std::uint8_t* indices) {
    const __m512i byte = _mm512_set1_epi32(0xFF);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i c = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + i)));
        // Each colour owns three consecutive words of `choices`, so colour 5 reads words 15, 16
        // and 17.
        const __m512i at = _mm512_add_epi32(c, _mm512_add_epi32(c, c));
        const __m512i w01 = _mm512_i32gather_epi32(at, choices, 4);
        const __m512i w2e = _mm512_i32gather_epi32(at, choices + 1, 4);
        const __m512 above = _mm512_i32gather_ps(at, choices + 2, 4);
        const __m512i p = _mm512_loadu_si512(pixels + i);
        const __m512i r = _mm512_and_si512(_mm512_srli_epi32(p, 16), byte);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(p, 8), byte);
        const __m512i b = _mm512_and_si512(p, byte);
        // The first word packs two signed 16-bit weights, red's low and green's high. Shifting
        // left and then arithmetically right keeps the sign of the low one. Blue's weight is the
        // low half of the second word.
        const __m512i w0 = _mm512_srai_epi32(_mm512_slli_epi32(w01, 16), 16), w1 = _mm512_srai_epi32(w01, 16);
        const __m512i w2 = _mm512_srai_epi32(_mm512_slli_epi32(w2e, 16), 16);
        // Three products of a 16-bit weight and a byte stay within about 25.1 million either way,
        // so the 32-bit sum cannot overflow.
        const __m512i dot = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(w0, r), _mm512_mullo_epi32(w1, g)),
                                             _mm512_mullo_epi32(w2, b));
        // The comparison is strict and ordered: a dot product equal to the threshold, or a NaN
        // threshold, keeps the first entry.
        const __mmask16 second = _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(dot), above, _CMP_GT_OQ);
        // The upper half of the second word holds the two candidate entries, the first in bits 16
        // to 23 and the second in bits 24 to 31.
        const __m512i entry = _mm512_mask_blend_epi32(second, _mm512_and_si512(_mm512_srli_epi32(w2e, 16), byte),
                                                      _mm512_srli_epi32(w2e, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + i), _mm512_cvtepi32_epi8(entry));
    }
    for (; i < n; ++i) indices[i] = ChoosePixel(pixels[i], choices + 3 * std::size_t(colours[i]));
}

// Sixteen pixels a step: their entries swapped by comparison, the decoded colours looked up in
// three tables of sixteen, and the squares summed in 32-bit lanes per row, which a row cannot
// overflow (16 steps * 3 * 255^2 a lane).
std::uint64_t StreamRowsAvx512(const std::uint32_t* pixels, const std::uint8_t* indices, std::uint8_t first,
                               const std::uint32_t* decoded, std::uint8_t* stream) {
    // The three table loads read 48 words of `decoded` whatever the palette's size, so the array
    // must be that long. Raising the limit would need another table.
    static_assert(kMaxSearchColours == 48);
    // Every lane, through the masked forms: GCC 12 reads the plain ones' start values as unset.
    constexpr __mmask16 all = 0xFFFF;
    const __m512i low = _mm512_loadu_si512(decoded), middle = _mm512_loadu_si512(decoded + 16);
    const __m512i high = _mm512_loadu_si512(decoded + 32);
    const __m512i zero = _mm512_setzero_si512(), swapped = _mm512_set1_epi32(first);
    const __m512i byte = _mm512_set1_epi32(0xFF), sixteen = _mm512_set1_epi32(16), thirtyTwo = _mm512_set1_epi32(32);
    std::uint64_t total = 0;
    constexpr auto side = std::size_t(kTileSide);
    for (std::size_t row = 0; row < side; ++row) {
        // Stream rows run bottom up: stream row 0 takes the bitmap's last row.
        const std::size_t from = (side - 1 - row) * side;
        __m512i sum = zero;
        for (std::size_t col = 0; col < side; col += 16) {
            __m512i entry = _mm512_maskz_cvtepu8_epi32(
                all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + from + col)));
            // Both masks come from the entry as loaded. Were the second taken after the first
            // replacement, with `first` 5 a 0 would become 5 and then 0 again. When `first` is 0
            // the swap changes nothing.
            const __mmask16 wasZero = _mm512_cmpeq_epi32_mask(entry, zero);
            const __mmask16 wasFirst = _mm512_cmpeq_epi32_mask(entry, swapped);
            entry = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(entry, wasZero, swapped), wasFirst, zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(stream + row * side + col),
                             _mm512_maskz_cvtepi32_epi8(all, entry));
            // The permute uses only the low four bits of each index, so entry 20 picks lane 4 of
            // every table; the comparisons with 16 and 32 then keep the right table's answer. The
            // lookup uses swapped entries, so `decoded` must be in the swapped order.
            __m512i shown = _mm512_maskz_permutexvar_epi32(all, entry, low);
            shown = _mm512_mask_mov_epi32(shown, _mm512_cmpge_epi32_mask(entry, sixteen),
                                          _mm512_maskz_permutexvar_epi32(all, entry, middle));
            shown = _mm512_mask_mov_epi32(shown, _mm512_cmpge_epi32_mask(entry, thirtyTwo),
                                          _mm512_maskz_permutexvar_epi32(all, entry, high));
            const __m512i pixel = _mm512_loadu_si512(pixels + from + col);
            // Masking to the low byte leaves one channel, so the shifts by 8 and 16 below bring
            // green and red into place and the top byte never counts.
            const auto square = [byte](__m512i x, __m512i y) {
                const __m512i d = _mm512_sub_epi32(_mm512_and_si512(x, byte), _mm512_and_si512(y, byte));
                return _mm512_mullo_epi32(d, d);
            };
            sum = _mm512_add_epi32(sum, square(pixel, shown));
            sum = _mm512_add_epi32(
                sum, square(_mm512_maskz_srli_epi32(all, pixel, 8), _mm512_maskz_srli_epi32(all, shown, 8)));
            sum = _mm512_add_epi32(
                sum, square(_mm512_maskz_srli_epi32(all, pixel, 16), _mm512_maskz_srli_epi32(all, shown, 16)));
        }
        std::uint32_t lanes[16];
        _mm512_storeu_si512(lanes, sum);
        // The total is 64-bit because a whole tile's squares can exceed 32 bits, though a row's
        // cannot.
        for (const std::uint32_t lane : lanes) total += lane;
    }
    return total;
}

// Sixteen pixels a step, each colour compared with the one before it, the last of the step
// before carried over in a register; the counts gathered per lane.
std::size_t ColoursOfPixelsAvx512(const std::uint32_t* pixels, std::size_t n, std::uint16_t* colours) {
    // The starting colour below is read from pixels[0], which an empty input does not have.
    if (n == 0) return 0;
    const __m512i byte = _mm512_set1_epi32(0xFF), two = _mm512_set1_epi32(2), four = _mm512_set1_epi32(4);
    const __m512i top5 = _mm512_set1_epi32(31), top6 = _mm512_set1_epi32(63), one = _mm512_set1_epi32(1);
    // Rounds a channel to the nearest step of 8 or 4, then caps it: 100 gives (100 + 4) >> 3 = 13,
    // while 255 gives 32, which without the cap would spill into the next field.
    const auto level = [&](__m512i p, unsigned shift, __m512i half, unsigned bits, __m512i top) {
        const __m512i c = _mm512_and_si512(_mm512_srli_epi32(p, shift), byte);
        return _mm512_min_epi32(_mm512_srli_epi32(_mm512_add_epi32(c, half), bits), top);
    };
    // The first pixel counts as following its own colour.
    __m512i before = _mm512_set1_epi32(Nearest565(pixels[0])), counts = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i p = _mm512_loadu_si512(pixels + i);
        // Red lands in bits 0 to 4, green in 5 to 10 and blue in 11 to 15, so the narrowing store
        // loses nothing.
        const __m512i c = _mm512_or_si512(level(p, 16, four, 3, top5),
                                          _mm512_or_si512(_mm512_slli_epi32(level(p, 8, two, 2, top6), 5),
                                                          _mm512_slli_epi32(level(p, 0, four, 3, top5), 11)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours + i), _mm512_cvtepi32_epi16(c));
        // Shifts the pair by fifteen lanes: lane 0 gets the last colour of the step before, and
        // lane k gets lane k - 1 of this one.
        const __mmask16 differ = _mm512_cmpneq_epi32_mask(c, _mm512_alignr_epi32(c, before, 15));
        counts = _mm512_mask_add_epi32(counts, differ, counts, one);
        before = c;
    }
    std::size_t changes = std::size_t(_mm512_reduce_add_epi32(counts));
    // The tail starts at pixel i, which is 0 when there are fewer than sixteen pixels, and its
    // count is added to that of the full steps.
    return changes + ColoursOfPixelsFrom(pixels, i, n, colours);
}

}  // namespace mapformat
