/*
 * Turns a 256 x 256 picture into a tile record and measures what the reduction to a palette cost.
 * EncodeTile quantises the pixels, swaps the palette so that the stream starts on entry 0, and has
 * a row kernel write the entry stream while it sums the squared error. The stream is then coded
 * and packed behind the header and palette. Palette and stream must use the same swap, or the
 * colours of two entries trade places. Psnr converts such an error sum to decibels.
 */
#include "mapformat/tile_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mapformat/code_stream.h"
#include "mapformat/colour.h"

namespace mapformat {
namespace {

// Sum over a row's pixels and their three components of the squared difference, exact. A
// row is 256 pixels, so that the vector lanes' sums stay below 2^31.
std::uint64_t RowSquaredError(const std::uint32_t* pixels, const std::uint32_t* shown) {
    std::uint64_t sum = 0;
#if defined(__SSE2__)
    static_assert(kTileSide % 4 == 0);
    // The mask clears the top byte of the input pixels only, so `shown` must come with a zero top
    // byte for this path to match the scalar one.
    const __m128i zero = _mm_setzero_si128(), colour = _mm_set1_epi32(0x00FFFFFF);
    __m128i lanes = zero;
    for (std::size_t i = 0; i < std::size_t(kTileSide); i += 4) {
        const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i)), colour);
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + i));
        const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
        const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
        // Each lane gains at most 4 x 255^2 = 260100 per step, so the 64 steps of a row reach
        // 16646400 at most.
        lanes = _mm_add_epi32(lanes, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
    }
    std::uint32_t parts[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(parts), lanes);
    // The first term is widened so that the whole sum runs in 64 bits.
    sum = std::uint64_t{parts[0]} + parts[1] + parts[2] + parts[3];
#else
    for (std::size_t i = 0; i < std::size_t(kTileSide); ++i)
        for (int shift = 0; shift <= 16; shift += 8) {
            const int d = int(pixels[i] >> shift & 0xFF) - int(shown[i] >> shift & 0xFF);
            sum += std::uint64_t(d * d);
        }
#endif
    return sum;
}

}  // namespace

// `indices` still carry the quantiser's numbering, while `decoded` is in the order after the swap
// of entries 0 and `first`. Rows are read from the bottom up and written from the start of
// `stream`, which must hold 65536 bytes.
std::uint64_t StreamRowsPortable(const std::uint32_t* pixels, const std::uint8_t* indices, std::uint8_t first,
                                 const std::uint32_t* decoded, std::uint8_t* stream) {
    std::uint8_t entryOf[kMaxPaletteEntries];
    for (std::size_t i = 0; i < std::size(entryOf); ++i) entryOf[i] = std::uint8_t(i);
    // With first = 5, index 5 becomes 0 and index 0 becomes 5; with first = 0 nothing changes.
    std::swap(entryOf[0], entryOf[first]);
    std::uint64_t squaredError = 0;
    std::uint32_t shown[kTileSide];
    for (std::size_t row = 0; row < std::size_t(kTileSide); ++row) {
        // Stream row 0 reads from index 65280, the bottom row, and row 255 from index 0.
        const std::size_t from = (std::size_t(kTileSide) - 1 - row) * kTileSide;
        for (std::size_t col = 0; col < std::size_t(kTileSide); ++col) {
            const std::uint8_t entry = entryOf[indices[from + col]];
            stream[row * kTileSide + col] = entry;
            shown[col] = decoded[entry];
        }
        squaredError += RowSquaredError(pixels + from, shown);
    }
    return squaredError;
}

EncodedTile EncodeTile(std::span<const std::uint32_t> pixels, const TileEdges& edges, const QuantiseOptions& options) {
    if (pixels.size() != std::size_t(kTilePixels)) throw std::invalid_argument("EncodeTile: not a 256 x 256 tile");
    QuantisedPicture picture = QuantisePicture(pixels, kTileSide, options);

    // The last literal starts as entry 0, so the first pixel's colour goes there: its stretch
    // then needs no literal. The first pixel of the stream is the bottom row's first.
    const std::uint8_t first = picture.indices[std::size_t(kTilePixels - kTileSide)];
    if (first != 0) std::swap(picture.palette[0], picture.palette[first]);
    static_assert(kMaxPaletteEntries == kMaxSearchColours);
    std::uint32_t decoded[kMaxPaletteEntries] = {};
    // Filled after the swap, since the row kernel looks colours up by the new entry numbers.
    for (std::size_t i = 0; i < picture.palette.size(); ++i) decoded[i] = PixelOf565(picture.palette[i]);

    // The stream runs bottom row first; the squared error is summed on the way.
    thread_local std::vector<std::uint8_t> stream(static_cast<std::size_t>(kTilePixels));
    EncodedTile out;
    out.squaredError =
        double(KernelsOf(options).streamRows(pixels.data(), picture.indices.data(), first, decoded, stream.data()));

    const std::vector<std::uint8_t> packed = PackCodes(BuildCodes(stream));
    std::vector<std::uint8_t>& record = out.record;
    // Room for the whole record at once, so the appends below need not reallocate.
    record.reserve(std::size_t(kRecordHeaderBytes) + 2 * picture.palette.size() + packed.size());
    record.assign(std::size_t(kRecordHeaderBytes), 0);
    std::copy(kTileMagic.begin(), kTileMagic.end(), record.begin());
    PutInt32(&record[kRecordTopOffset], edges.top);
    PutInt32(&record[kRecordBottomOffset], edges.bottom);
    PutInt32(&record[kRecordLeftOffset], edges.left);
    PutInt32(&record[kRecordRightOffset], edges.right);
    record[kColourCountOffset] = std::uint8_t(picture.palette.size());
    record[kColourCountOffset + 1] = 0;
    // The colours follow the header directly, low byte first: 0xF800 is stored as 00 F8.
    for (std::uint16_t colour : picture.palette) {
        record.push_back(std::uint8_t(colour));
        record.push_back(std::uint8_t(colour >> 8));
    }
    record.insert(record.end(), packed.begin(), packed.end());
    return out;
}

double Psnr(double squaredError, double samples) {
    // Keeps a zero error out of the division below.
    if (squaredError <= 0) return std::numeric_limits<double>::infinity();
    // A mean squared error of 1, where squaredError equals samples, gives about 48.13 dB. For one
    // tile, samples is 3 x 65536 = 196608.
    return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

}  // namespace mapformat
