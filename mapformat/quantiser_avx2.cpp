// The quantiser's kernels built for AVX2, eight lanes per step; quantiser.cpp picks them when
// the processor has AVX2. Built without FMA, so their answers equal the portable ones.
#include <immintrin.h>

#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

NearestSearchFunction NearestAvx2;
MoveChangeFunction MoveChangesAvx2;
ChoosePixelsFunction ChoosePixelsAvx2;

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

}  // namespace mapformat
