// The quantiser's kernels built for AVX2, eight lanes per step; quantiser.cpp picks them when
// the processor has AVX2. Built without FMA, so their answers equal the portable ones.
#include <immintrin.h>

#include "mapformat/colour.h"
#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

NearestSearchFunction NearestAvx2;
MoveChangeFunction MoveChangesAvx2;
ChoosePixelsFunction ChoosePixelsAvx2;
ColoursOfPixelsFunction ColoursOfPixelsAvx2;

void NearestAvx2(const float* colours, std::size_t count, const SpaceArrays& queries, const std::uint32_t* which,
                 std::size_t n, const NearestAnswers& answers) {
    NearestOfMany<8>(colours, count, queries, which, n, answers);
}

void MoveChangesAvx2(const float* candidates, std::size_t count, const MoveSamples& samples, std::size_t n,
                     float* change) {
    MoveChangesOf<8>(candidates, count, samples, n, change);
}

// Eight pixels a step, their choices gathered by colour.
void ChoosePixelsAvx2(const std::uint32_t* pixels, const std::uint16_t* colours, std::size_t n,
                      const std::uint32_t* choices, std::uint8_t* indices) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    // The low byte of each lane, to the first four bytes of each half.
    const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const auto* words = reinterpret_cast<const int*>(choices);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i c = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i)));
        const __m256i at = _mm256_add_epi32(c, _mm256_add_epi32(c, c));
        const __m256i w01 = _mm256_i32gather_epi32(words, at, 4);
        const __m256i w2e = _mm256_i32gather_epi32(words + 1, at, 4);
        const __m256 above = _mm256_castsi256_ps(_mm256_i32gather_epi32(words + 2, at, 4));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
        const __m256i b = _mm256_and_si256(p, byte);
        const __m256i w0 = _mm256_srai_epi32(_mm256_slli_epi32(w01, 16), 16), w1 = _mm256_srai_epi32(w01, 16);
        const __m256i w2 = _mm256_srai_epi32(_mm256_slli_epi32(w2e, 16), 16);
        const __m256i dot = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w0, r), _mm256_mullo_epi32(w1, g)),
                                             _mm256_mullo_epi32(w2, b));
        const __m256 second = _mm256_cmp_ps(_mm256_cvtepi32_ps(dot), above, _CMP_GT_OQ);
        const __m256i entry = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_srli_epi32(w2e, 16), byte)),
                             _mm256_castsi256_ps(_mm256_srli_epi32(w2e, 24)), second));
        const __m256i packed = _mm256_shuffle_epi8(entry, lowBytes);
        const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(indices + i), eight);
    }
    for (; i < n; ++i) indices[i] = ChoosePixel(pixels[i], choices + 3 * std::size_t(colours[i]));
}

// Eight pixels a step, each colour compared with the one before it, the last of the step
// before carried over in a register; the counts of equal neighbours gathered per lane.
std::size_t ColoursOfPixelsAvx2(const std::uint32_t* pixels, std::size_t n, std::uint16_t* colours) {
    if (n == 0) return 0;
    const __m256i byte = _mm256_set1_epi32(0xFF), two = _mm256_set1_epi32(2), four = _mm256_set1_epi32(4);
    const __m256i top5 = _mm256_set1_epi32(31), top6 = _mm256_set1_epi32(63);
    // Lane k takes lane k - 1, lane 0 the last lane.
    const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const auto level = [&](__m256i p, int shift, __m256i half, int bits, __m256i top) {
        const __m256i c = _mm256_and_si256(_mm256_srli_epi32(p, shift), byte);
        return _mm256_min_epi32(_mm256_srli_epi32(_mm256_add_epi32(c, half), bits), top);
    };
    // The first pixel counts as following its own colour.
    __m256i before = _mm256_set1_epi32(Nearest565(pixels[0])), equal = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
        const __m256i c = _mm256_or_si256(level(p, 16, four, 3, top5),
                                          _mm256_or_si256(_mm256_slli_epi32(level(p, 8, two, 2, top6), 5),
                                                          _mm256_slli_epi32(level(p, 0, four, 3, top5), 11)));
        // The colours fit in 16 bits, so the saturating pack keeps them; it packs within halves.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + i), _mm256_castsi256_si128(packed));
        const __m256i previous = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c, rotate),
                                                    _mm256_permutevar8x32_epi32(before, rotate), 0x01);
        equal = _mm256_sub_epi32(equal, _mm256_cmpeq_epi32(c, previous));
        before = c;
    }
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), equal);
    // The pixels of the steps less those equal to the one before, the first among them.
    std::size_t changes = i;
    for (const std::uint32_t lane : lanes) changes -= lane;
    return changes + ColoursOfPixelsFrom(pixels, i, n, colours);
}

}  // namespace mapformat
