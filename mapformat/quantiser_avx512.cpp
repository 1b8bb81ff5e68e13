// The quantiser's kernels built for AVX-512, sixteen lanes per step; quantiser.cpp picks them
// when the processor has AVX-512. Built without contracted multiply-adds, so their answers
// equal the portable ones.
#include <immintrin.h>

#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

NearestSearchFunction NearestAvx512;
MoveChangeFunction MoveChangesAvx512;
ChoosePixelsFunction ChoosePixelsAvx512;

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
        const __m512i at = _mm512_add_epi32(c, _mm512_add_epi32(c, c));
        const __m512i w01 = _mm512_i32gather_epi32(at, choices, 4);
        const __m512i w2e = _mm512_i32gather_epi32(at, choices + 1, 4);
        const __m512 above = _mm512_i32gather_ps(at, choices + 2, 4);
        const __m512i p = _mm512_loadu_si512(pixels + i);
        const __m512i r = _mm512_and_si512(_mm512_srli_epi32(p, 16), byte);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(p, 8), byte);
        const __m512i b = _mm512_and_si512(p, byte);
        const __m512i w0 = _mm512_srai_epi32(_mm512_slli_epi32(w01, 16), 16), w1 = _mm512_srai_epi32(w01, 16);
        const __m512i w2 = _mm512_srai_epi32(_mm512_slli_epi32(w2e, 16), 16);
        const __m512i dot = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(w0, r), _mm512_mullo_epi32(w1, g)),
                                             _mm512_mullo_epi32(w2, b));
        const __mmask16 second = _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(dot), above, _CMP_GT_OQ);
        const __m512i entry = _mm512_mask_blend_epi32(second, _mm512_and_si512(_mm512_srli_epi32(w2e, 16), byte),
                                                      _mm512_srli_epi32(w2e, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + i), _mm512_cvtepi32_epi8(entry));
    }
    for (; i < n; ++i) indices[i] = ChoosePixel(pixels[i], choices + 3 * std::size_t(colours[i]));
}

}  // namespace mapformat
