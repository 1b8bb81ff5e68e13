#pragma once
// The nearest-colour searches over up to 48 colours of the quantiser's space, one per
// instruction set; the quantiser uses the widest the processor runs, and every one gives the
// same answers.
//
// A point of the space has kSpaceAxes coordinates (quantiser.cpp says which). The colours
// are `count` points, colour j's coordinates at colours[j * kSpaceAxes + axis]. Queries are
// one array per axis; a search answers n of them, query which[j] (or j when `which` is null)
// in place j: the nearest colour (the lowest index among equals) in found[j] and its squared
// distance in distance[j]; when `second` is not null, the second-nearest (the lowest index
// among equals other than found[j]; count if there is none) in secondFound[j] and its squared
// distance in second[j]. Distances are those of the coordinates rounded to steps of 1 / unit
// (the queries' unit), worked out in integers, so every instruction set gives the same
// answers. They are told apart to kNearestResolution steps of 1 / unit^2 and given to half of
// that; a missing second has the largest float.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace mapformat {

constexpr int kSpaceAxes = 6;
constexpr std::size_t kMaxSearchColours = 48;
// Every coordinate times unit must lie within this reach (beyond it, it is taken at the
// reach): then the paired 16-bit products and all their sums fit in 32 bits.
constexpr float kFixedPointReach = 8192;
constexpr int kNearestResolution = 64;

struct SpaceArrays {
    const float* axis[kSpaceAxes];
    float unit;  // the fixed-point step is 1 / unit
};

struct NearestAnswers {
    std::uint8_t* found;
    float* distance;
    std::uint8_t* secondFound;  // both null, or both set
    float* second;
};

using NearestSearchFunction = void(const float* colours, std::size_t count, const SpaceArrays& queries,
                                   const std::uint32_t* which, std::size_t n, const NearestAnswers& answers);
using NearestSearch = NearestSearchFunction*;

// What moving one palette entry to each of up to kMaxMoveCandidates points would change: over
// the n samples which[0 .. n), with base its squared distance to its nearest entry now and cap
// the one it may not exceed (its second-nearest's for the moved entry's own samples, else its
// base), the sum of weight * (min(|candidate - sample|^2, cap) - base) for every candidate. The
// candidates' coordinates lie at candidates[axis * kMaxMoveCandidates + c]; slots from `count`
// on must hold far points. Every lane sums over the samples in order, so every width gives one
// answer.
constexpr std::size_t kMaxMoveCandidates = 32;

// Per sample, indexed by sample: its point, the squared distances to its nearest and second-
// nearest entries, its weight and its nearest entry.
struct MoveSamples {
    const float* axis[kSpaceAxes];
    const float* nearest;
    const float* second;
    const float* weight;
    const std::uint8_t* nearestEntry;
    std::uint8_t moved;  // the entry being moved
    const std::uint32_t* which;
};

using MoveChangeFunction = void(const float* candidates, std::size_t count, const MoveSamples& samples, std::size_t n,
                                float* change);
using MoveChange = MoveChangeFunction*;

// Each of n pixels' palette entry: of its 16-bit colour's two entries, the second when
// w0 r + w1 g + w2 b > above, else the first. `choices` holds three words per 16-bit colour:
// w0 and w1 as the low and high halves of the first, w2 as the low half of the second with the
// first entry in its bits 16-23 and the second in 24-31, and `above` as the bits of a float.
using ChoosePixelsFunction = void(const std::uint32_t* pixels, const std::uint16_t* colours, std::size_t n,
                                  const std::uint32_t* choices, std::uint8_t* indices);
using ChoosePixels = ChoosePixelsFunction*;

// One pixel's choice, as every build makes it.
inline std::uint8_t ChoosePixel(std::uint32_t pixel, const std::uint32_t* choice) {
    const auto w0 = std::int32_t(std::int16_t(choice[0])), w1 = std::int32_t(choice[0]) >> 16;
    const auto w2 = std::int32_t(std::int16_t(choice[1]));
    const std::int32_t dot =
        w0 * std::int32_t(pixel >> 16 & 0xFF) + w1 * std::int32_t(pixel >> 8 & 0xFF) + w2 * std::int32_t(pixel & 0xFF);
    float above;
    std::memcpy(&above, &choice[2], sizeof above);
    return std::uint8_t(float(dot) > above ? choice[1] >> 24 : choice[1] >> 16 & 0xFF);
}

// The code stream of a 256 x 256 picture's entries (top row first) and the error it shows:
// stream row r is picture row 255 - r, with entries 0 and `first` trading places. Returns the
// sum over the pixels and their three components of the squared difference between the pixel
// and decoded[its stream entry]; `decoded` holds kMaxSearchColours values 0x00RRGGBB.
using StreamRowsFunction = std::uint64_t(const std::uint32_t* pixels, const std::uint8_t* indices, std::uint8_t first,
                                         const std::uint32_t* decoded, std::uint8_t* stream);
using StreamRows = StreamRowsFunction*;
StreamRowsFunction StreamRowsPortable;  // tile_encoder.cpp

// Each of n pixels' nearest 16-bit colour (Nearest565 of its low three bytes) into colours;
// returns at how many pixels after the first the colour differs from the one before.
using ColoursOfPixelsFunction = std::size_t(const std::uint32_t* pixels, std::size_t n, std::uint16_t* colours);
using ColoursOfPixels = ColoursOfPixelsFunction*;

// One instruction set's build of the encoder's kernels: the nearest-colour search, the move
// changes, the pixels' choice, the stream's rows and the pixels' 16-bit colours.
struct NamedNearestSearch {
    const char* name;
    NearestSearch search;
    MoveChange moveChange;
    ChoosePixels choosePixels;
    StreamRows streamRows;
    ColoursOfPixels coloursOf;
};

// The searches this processor runs, the portable one first and the widest last.
std::span<const NamedNearestSearch> NearestSearches();

}  // namespace mapformat
