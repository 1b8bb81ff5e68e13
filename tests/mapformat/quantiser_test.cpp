// The quantiser: exact palettes for pictures of few colours, at most 48 distinct entries, all
// used, for any picture, the error of one colour too many, quality on a photo-like tile, error
// diffusion that keeps local means, and one answer from every nearest-colour search.
#include "mapformat/quantiser.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <set>

#include "mapformat/colour.h"
#include "mapformat/nearest_search.h"
#include "mapformat/tile_encoder.h"
#include "tests/support/encoder_support.h"

namespace {

using encoder_test::Pixels;
using mapformat::Nearest565;
using mapformat::PixelOf565;

std::vector<std::uint16_t> RandomColours(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::set<std::uint16_t> colours;
    while (colours.size() < count) colours.insert(std::uint16_t(random()));
    return {colours.begin(), colours.end()};
}

void ExpectValidPalette(const mapformat::QuantisedPicture& q, std::size_t pixels, const char* name) {
    EXPECT_GE(q.palette.size(), 1u) << name;
    EXPECT_LE(q.palette.size(), 48u) << name;
    EXPECT_EQ(std::set<std::uint16_t>(q.palette.begin(), q.palette.end()).size(), q.palette.size())
        << name << ": duplicate palette entries";
    ASSERT_EQ(q.indices.size(), pixels) << name;
    std::vector<bool> used(q.palette.size());
    for (std::uint8_t index : q.indices) {
        ASSERT_LT(index, q.palette.size()) << name;
        used[index] = true;
    }
    for (std::size_t e = 0; e < used.size(); ++e) EXPECT_TRUE(used[e]) << name << ": entry " << e << " is not used";
}

TEST(QuantisePicture, KeepsPicturesOfAtMost48ColoursExact) {
    Pixels nearlyEqual = encoder_test::TileOfColours(RandomColours(48, 3), 4);
    for (std::size_t i = 0; i < nearlyEqual.size(); i += 3) nearlyEqual[i] |= 0x010101;  // same 16-bit colour
    struct Case {
        const char* name;
        Pixels pixels;
        std::size_t colours;
    } cases[] = {
        {"one colour", Pixels(65536, PixelOf565(0x1234)), 1},
        {"48 colours in stretches", encoder_test::TileOfColours(RandomColours(48, 1), 2), 48},
        {"colours one bit apart in each component",
         encoder_test::TileOfColours({0x0000, 0x0001, 0x0020, 0x0800, 0xFFFF, 0xFFFE, 0xFFDF, 0xF7FF}, 5), 8},
        {"8-bit pixels that round to one 16-bit colour count once", nearlyEqual, 48},
        {"a small picture", {PixelOf565(0x001F), PixelOf565(0x07E0), PixelOf565(0x001F)}, 2},
    };
    for (const Case& c : cases) {
        const auto q = mapformat::QuantisePicture(c.pixels, c.pixels.size() == 3 ? 3 : 256);
        ExpectValidPalette(q, c.pixels.size(), c.name);
        EXPECT_EQ(q.palette.size(), c.colours) << c.name;
        for (std::size_t i = 0; i < c.pixels.size(); ++i)
            ASSERT_EQ(PixelOf565(q.palette[q.indices[i]]), PixelOf565(Nearest565(c.pixels[i])))
                << c.name << ", pixel " << i;
    }
}

TEST(QuantisePicture, ReducesAnyPictureTo48DistinctColours) {
    std::mt19937 random(11);
    Pixels noise;
    for (int i = 0; i < 65536; ++i) noise.push_back(random() & 0xFFFFFF);
    struct Case {
        const char* name;
        Pixels pixels;
        bool dither;
    } cases[] = {
        {"49 colours, one too many", encoder_test::TileOfColours(RandomColours(49, 6), 7), false},
        {"noise over the whole colour space", noise, false},
        {"noise, dithered", noise, true},
        {"a gradient", encoder_test::GradientTile(8), false},
        {"a gradient, dithered", encoder_test::GradientTile(8), true},
    };
    for (const Case& c : cases) {
        const auto q = mapformat::QuantisePicture(c.pixels, 256, {c.dither});
        ExpectValidPalette(q, c.pixels.size(), c.name);
        EXPECT_EQ(q.palette.size(), 48u) << c.name << ": a slot left unused";
    }
}

TEST(QuantisePicture, GivesA49ColourTileTheErrorOfMergingItsClosestPairOnly) {
    // 47 colours far apart and one pair a single green level apart: the best 48 colours keep
    // the 47 and let the pair share an entry, an error of four levels of green on the pixels
    // of one of the two, whichever is rarer. A quantiser that merges any other pair, leaves an
    // entry unused or moves one of the 47 off its colour makes a larger error.
    std::vector<std::uint16_t> colours;
    for (int r = 0; r < 4 && colours.size() < 47; ++r)
        for (int g = 0; g < 4 && colours.size() < 47; ++g)
            for (int b = 0; b < 3 && colours.size() < 47; ++b)
                colours.push_back(std::uint16_t((r * 10 + 1) | (g * 20 + 1) << 5 | (b * 14 + 2) << 11));
    const std::uint16_t pair = colours[20], partner = std::uint16_t(pair + (1 << 5));
    colours.push_back(partner);
    const Pixels tile = encoder_test::TileOfColours(colours, 12);
    std::size_t pairPixels = 0, partnerPixels = 0;
    for (const std::uint32_t p : tile) pairPixels += p == PixelOf565(pair), partnerPixels += p == PixelOf565(partner);
    const std::size_t rarer = std::min(pairPixels, partnerPixels);
    ASSERT_GT(rarer, 0u);

    const auto q = mapformat::QuantisePicture(tile, 256);
    ExpectValidPalette(q, tile.size(), "49 colours");
    EXPECT_EQ(q.palette.size(), 48u);
    double squaredError = 0;
    for (std::size_t i = 0; i < tile.size(); ++i) {
        const std::uint32_t shown = PixelOf565(q.palette[q.indices[i]]);
        if (tile[i] != PixelOf565(pair) && tile[i] != PixelOf565(partner)) {
            ASSERT_EQ(shown, tile[i]) << "pixel " << i << " of one of the 47 far colours";
        }
        for (int shift = 0; shift <= 16; shift += 8) {
            const double d = double(tile[i] >> shift & 0xFF) - double(shown >> shift & 0xFF);
            squaredError += d * d;
        }
    }
    EXPECT_LE(squaredError, 16.0 * double(rarer));
}

TEST(QuantisePicture, EverySearchGivesTheSameTile) {
    // The quantiser takes the widest nearest-colour search the processor runs; every one must
    // lead to the same bytes, or files would depend on the processor that wrote them.
    std::mt19937 random(17);
    Pixels noise;
    for (int i = 0; i < 65536; ++i) noise.push_back(random() & 0xFFFFFF);
    Pixels photo = encoder_test::GradientTile(19);
    QImage earth(QStringLiteral(EARTH_PICTURE));
    if (!earth.isNull()) {
        earth = earth.convertToFormat(QImage::Format_RGB32);
        photo.clear();
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) photo.push_back(earth.pixel(1100 + x, 250 + y) & 0xFFFFFF);
    }
    struct Case {
        const char* name;
        Pixels pixels;
        bool dither;
    } cases[] = {
        {"a photo", photo, false},
        {"a photo, dithered", photo, true},
        {"noise over the whole colour space", noise, false},
        {"a gradient", encoder_test::GradientTile(20), false},
        {"49 colours", encoder_test::TileOfColours(RandomColours(49, 21), 22), false},
    };
    const auto searches = mapformat::NearestSearches();
    for (const Case& c : cases) {
        const auto reference = mapformat::EncodeTile(c.pixels, {}, {c.dither, &searches.front()});
        for (const auto& search : searches) {
            const auto tile = mapformat::EncodeTile(c.pixels, {}, {c.dither, &search});
            EXPECT_EQ(tile.record, reference.record)
                << c.name << ": the " << search.name << " search against the " << searches.front().name << " one";
            EXPECT_EQ(tile.squaredError, reference.squaredError) << c.name << ", " << search.name;
        }
    }
}

TEST(QuantisePicture, TalliesLongRunsAsItTalliesScatteredPixels) {
    // A picture of long runs of one colour, as maps mostly are, is tallied run by run, a photo
    // pixel by pixel. The palette hangs on the picture's pixels only, not on their order, so
    // the same pixels in runs and scattered must give the same palette and each pixel the same
    // entry. The runs' pixels differ below the 16-bit colours, so every run's sum counts. Runs
    // of 8 to 47 pixels, and one in eight of 1,000 to 3,000 with red and blue near 255, where
    // the sums a long run gathers are largest.
    std::mt19937 random(23);
    Pixels runs;
    std::size_t changes = 0;
    while (runs.size() < 65536) {
        // A 16-bit colour's own pixel, each channel moved by at most one where that keeps it
        // that colour.
        const bool longRun = random() % 8 == 0;
        const std::uint32_t base = PixelOf565(std::uint16_t(longRun ? random() | 0xF81F : random()));
        const std::uint32_t length = longRun ? 1000 + random() % 2000 : 8 + random() % 40;
        for (std::uint32_t k = 0; k < length && runs.size() < 65536; ++k) {
            std::uint32_t pixel = 0;
            for (int shift = 16; shift >= 0; shift -= 8) {
                const int moved = std::clamp(int(base >> shift & 0xFF) + int(random() % 3) - 1, 0, 255);
                pixel |= std::uint32_t(moved) << shift;
            }
            if (longRun) pixel |= 0xFC00FC;  // red and blue 252 to 255, still the top level
            if (Nearest565(pixel) != Nearest565(base)) pixel = base;
            changes += !runs.empty() && Nearest565(pixel) != Nearest565(runs.back());
            runs.push_back(pixel);
        }
    }
    ASSERT_LT(changes, runs.size() / 16) << "the runs must be runs of 16-bit colours";
    std::vector<std::size_t> order(runs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), random);
    Pixels scattered(runs.size());
    for (std::size_t i = 0; i < order.size(); ++i) scattered[i] = runs[order[i]];

    const auto inRuns = mapformat::QuantisePicture(runs, 256);
    const auto fromScattered = mapformat::QuantisePicture(scattered, 256);
    ExpectValidPalette(inRuns, runs.size(), "runs");
    ASSERT_EQ(fromScattered.palette, inRuns.palette);
    for (std::size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(fromScattered.indices[i], inRuns.indices[order[i]]) << "pixel " << i;
}

TEST(QuantisePicture, FindsEveryClusterOfColours) {
    // 40 well-separated colours, each pixel a few levels off its colour: hundreds of distinct
    // 16-bit colours, but a palette with one entry per cluster is within the noise. A
    // quantiser that merges two clusters or wastes entries on one loses far more.
    std::mt19937 random(9);
    std::vector<std::array<int, 3>> centres;
    while (centres.size() < 40) {
        const std::array<int, 3> c{int(random() % 216) + 20, int(random() % 216) + 20, int(random() % 216) + 20};
        bool apart = true;
        for (const auto& other : centres)
            apart &= std::abs(c[0] - other[0]) + std::abs(c[1] - other[1]) + std::abs(c[2] - other[2]) > 60;
        if (apart) centres.push_back(c);
    }
    Pixels tile;
    while (tile.size() < 65536) {
        const auto& c = centres[random() % centres.size()];
        for (int n = 1 + int(random() % 8); n > 0; --n) {
            std::uint32_t pixel = 0;
            for (int k = 0; k < 3; ++k) pixel = (pixel << 8) | std::uint32_t(c[std::size_t(k)] + int(random() % 7) - 3);
            tile.push_back(pixel);
        }
    }
    tile.resize(65536);
    const auto q = mapformat::QuantisePicture(tile, 256);
    Pixels decoded;
    for (std::uint8_t index : q.indices) decoded.push_back(PixelOf565(q.palette[index]));
    EXPECT_GE(encoder_test::PsnrOf(decoded, tile), 36.0);
}

TEST(QuantisePicture, DitheringKeepsTheMeanOfEachBlockCloser) {
    // A smooth ramp in all three components: plain quantisation bands it, error diffusion
    // keeps each 8 x 8 block's mean near the source's.
    Pixels ramp;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const auto v = std::uint32_t((x * 3 + y) / 4);
            ramp.push_back((v << 16) | (std::uint32_t(255 - v) << 8) | std::uint32_t((v + 90) % 256));
        }
    const auto blockError = [&](bool dither) {
        const auto q = mapformat::QuantisePicture(ramp, 256, {dither});
        double total = 0;
        for (int by = 0; by < 256; by += 8)
            for (int bx = 0; bx < 256; bx += 8)
                for (int shift = 0; shift <= 16; shift += 8) {
                    double want = 0, got = 0;
                    for (int y = by; y < by + 8; ++y)
                        for (int x = bx; x < bx + 8; ++x) {
                            const std::size_t i = std::size_t(y * 256 + x);
                            want += double((ramp[i] >> shift) & 0xFF);
                            got += double((PixelOf565(q.palette[q.indices[i]]) >> shift) & 0xFF);
                        }
                    total += std::abs(want - got) / 64;
                }
        return total;
    };
    EXPECT_LT(blockError(true), blockError(false) * 0.75);
}

TEST(QuantisePicture, DitheringLeavesFlatAreasFlat) {
    // The left half one plain colour between two red levels, the right half a ramp through
    // those levels: diffusing the plain colour's own error would make the plain half alternate
    // between the two, breaking its runs.
    const std::uint32_t plain = 0x4C6E8C;
    Pixels tile;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            tile.push_back(x < 128 ? plain : std::uint32_t(x - 88) << 16 | std::uint32_t(0x60 + y / 8) << 8 | 0x8C);
    const auto q = mapformat::QuantisePicture(tile, 256, {true});
    ExpectValidPalette(q, tile.size(), "half plain, dithered");
    // The plain half's inside: there every pixel's 16-bit colour is its neighbours'.
    const std::uint8_t first = q.indices[0];
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 127; ++x)
            ASSERT_EQ(q.indices[std::size_t(y * 256 + x)], first) << "pixel " << x << ", " << y;
    // Red 76 lies halfway between the levels 72 and 80, green and blue round to 112 and 144.
    const std::uint32_t shown = PixelOf565(q.palette[first]);
    EXPECT_TRUE(shown == 0x487090 || shown == 0x507090) << std::hex << shown;
}

TEST(NearestSearch, EverySearchGivesTheNearestAndSecondNearestOfAPlainScan) {
    // Queries at random, on a colour, halfway between two and beyond the fixed point's reach,
    // among colour counts around the vector widths with repeated colours: each search must find
    // what a plain scan of the coordinates in fixed point finds, to the searches' resolution,
    // the lowest index among equal colours first, and every search what the portable one finds.
    std::mt19937 random(21);
    std::uniform_real_distribution<float> coordinate(-150.0f, 300.0f);
    constexpr int kAxes = mapformat::kSpaceAxes;
    for (const std::size_t count : {1u, 2u, 5u, 8u, 16u, 17u, 31u, 33u, 48u}) {
        std::vector<float> colours(count * kAxes);
        for (std::size_t i = 0; i < count; ++i) {
            // Repeats 4, 8 or 16 places back share a lane with the first of them.
            const std::size_t back = std::size_t(4) << (random() % 3);
            const bool repeat = i >= back && random() % 3 == 0;
            for (int k = 0; k < kAxes; ++k)
                colours[i * kAxes + std::size_t(k)] =
                    repeat ? colours[(i - back) * kAxes + std::size_t(k)] : coordinate(random);
        }
        std::array<std::vector<float>, kAxes> queries;
        for (int q = 0; q < 301; ++q) {
            const std::size_t x = random() % count, y = random() % count;
            const float fresh = coordinate(random);
            for (int k = 0; k < kAxes; ++k) {
                const float cx = colours[x * kAxes + std::size_t(k)], cy = colours[y * kAxes + std::size_t(k)];
                queries[std::size_t(k)].push_back(q % 3 == 0 ? fresh + float(k) : q % 3 == 1 ? cx : (cx + cy) / 2);
            }
        }
        queries[1][7] = 1e6f, queries[4][8] = -1e6f;
        mapformat::SpaceArrays arrays;
        for (int k = 0; k < kAxes; ++k) arrays.axis[k] = queries[std::size_t(k)].data();
        arrays.unit = 16;
        // A coordinate as the searches take it: in steps of 1 / unit, rounded half away from
        // zero, within the reach.
        const auto fixed = [&](float x) {
            const float s = std::clamp(x * arrays.unit, -mapformat::kFixedPointReach, mapformat::kFixedPointReach);
            return std::int64_t(s + (s >= 0 ? 0.5f : -0.5f));
        };
        // Answers in place j for query which[j], here the queries backwards.
        std::vector<std::uint32_t> which;
        for (std::uint32_t q = 0; q < queries[0].size(); ++q) which.insert(which.begin(), q);
        const std::size_t n = which.size();
        struct Answers {
            std::vector<std::uint8_t> found, secondFound;
            std::vector<float> distance, second;
        };
        // Through `which`, or with null the queries in order, which go in whole vectors
        // straight from their arrays.
        const auto ask = [&](mapformat::NearestSearch search, bool withSecond, bool inOrder = false) {
            Answers a{std::vector<std::uint8_t>(n, 0xFF), std::vector<std::uint8_t>(n, 0xFF), std::vector<float>(n, -1),
                      std::vector<float>(n, -1)};
            search(colours.data(), count, arrays, inOrder ? nullptr : which.data(), n,
                   {a.found.data(), a.distance.data(), withSecond ? a.secondFound.data() : nullptr,
                    withSecond ? a.second.data() : nullptr});
            return a;
        };
        const auto searches = mapformat::NearestSearches();
        const Answers portable = ask(searches.front().search, true);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t q = which[j];
            std::vector<std::int64_t> d(count);
            for (std::size_t i = 0; i < count; ++i)
                for (int k = 0; k < kAxes; ++k) {
                    const std::int64_t e =
                        fixed(colours[i * kAxes + std::size_t(k)]) - fixed(queries[std::size_t(k)][q]);
                    d[i] += e * e;
                }
            std::vector<std::int64_t> sorted = d;
            std::sort(sorted.begin(), sorted.end());
            const auto same = [&](std::size_t a, std::size_t b) {
                return std::equal(colours.begin() + std::ptrdiff_t(a * kAxes),
                                  colours.begin() + std::ptrdiff_t((a + 1) * kAxes),
                                  colours.begin() + std::ptrdiff_t(b * kAxes));
            };
            // A distance found against the exact one, in fixed-point steps, and how far apart
            // they may lie: half the resolution and the float's rounding.
            const auto steps = [&](float distance) { return double(distance) * arrays.unit * arrays.unit; };
            const auto slack = [&](std::int64_t exact) {
                return mapformat::kNearestResolution / 2 + 1.2e-7 * double(exact);
            };
            const double resolution = mapformat::kNearestResolution;
            const std::string what = std::to_string(count) + " colours, query " + std::to_string(q);
            const std::size_t found = portable.found[j];
            ASSERT_LT(found, count) << what;
            EXPECT_LE(d[found], sorted[0] + resolution - 1) << what;
            for (std::size_t i = 0; i < found; ++i) EXPECT_FALSE(same(i, found)) << what << ": not the lowest equal";
            EXPECT_NEAR(steps(portable.distance[j]), double(d[found]), slack(d[found])) << what;
            if (count == 1) {
                EXPECT_EQ(portable.secondFound[j], 1u) << "none to find";
                EXPECT_EQ(portable.second[j], std::numeric_limits<float>::max()) << "none to find";
                continue;
            }
            const std::size_t second = portable.secondFound[j];
            ASSERT_LT(second, count) << what;
            EXPECT_NE(second, found) << what;
            EXPECT_LE(d[second], sorted[1] + resolution - 1) << what;
            EXPECT_NEAR(steps(portable.second[j]), double(d[second]), slack(d[second])) << what;
        }
        Answers backwards = portable;  // as the queries in order give them
        for (auto* v : {&backwards.found, &backwards.secondFound}) std::reverse(v->begin(), v->end());
        for (auto* v : {&backwards.distance, &backwards.second}) std::reverse(v->begin(), v->end());
        for (const auto& [name, search, moveChange, choosePixels, streamRows, coloursOf] : searches)
            for (const bool withSecond : {true, false})
                for (const bool inOrder : {false, true}) {
                    const Answers a = ask(search, withSecond, inOrder);
                    const Answers& want = inOrder ? backwards : portable;
                    const std::string what =
                        std::string(name) + (inOrder ? ", in order, " : ", ") + std::to_string(count) + " colours";
                    EXPECT_EQ(a.found, want.found) << what;
                    EXPECT_EQ(a.distance, want.distance) << what;
                    if (withSecond) {
                        EXPECT_EQ(a.secondFound, want.secondFound) << what;
                        EXPECT_EQ(a.second, want.second) << what;
                    }
                }
    }
}

}  // namespace

TEST(NearestSearch, EveryBuildGivesTheSameMoveChangesAsAPlainSum) {
    // The change of error for moving one palette entry to each candidate, over some of the
    // samples, which may leave for their second-nearest or come: every instruction set's build
    // must give the portable one's sums exactly, and those must be the plain sum (in double) up
    // to float rounding.
    std::mt19937 random(23);
    std::uniform_real_distribution<float> coordinate(-50.0f, 300.0f), weight(1.0f, 200.0f);
    constexpr int kAxes = mapformat::kSpaceAxes;
    constexpr std::size_t kSlots = mapformat::kMaxMoveCandidates;
    constexpr std::uint8_t kMoved = 3;
    constexpr std::size_t kSamples = 150;
    std::array<std::vector<float>, kAxes> axes;
    std::vector<float> nearest(kSamples), second(kSamples), weights(kSamples);
    std::vector<std::uint8_t> nearestEntry(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        for (auto& axis : axes) axis.push_back(coordinate(random));
        nearest[i] = coordinate(random) * coordinate(random) * 0.5f + 20000.0f;
        second[i] = nearest[i] * 1.5f;
        // Half of them the moved entry's own, the others another's.
        nearestEntry[i] = random() % 2 ? kMoved : std::uint8_t(random() % 48);
        weights[i] = weight(random);
    }
    for (const std::size_t count : {1u, 5u, 16u, 17u, 26u, 32u})
        for (const std::size_t n : {0u, 1u, 7u, 100u}) {
            std::vector<float> candidates(kAxes * kSlots, 1e18f);
            for (int k = 0; k < kAxes; ++k)
                for (std::size_t c = 0; c < count; ++c) candidates[std::size_t(k) * kSlots + c] = coordinate(random);
            // Samples out of order and with gaps, as an entry's list holds them.
            std::vector<std::uint32_t> which;
            for (std::size_t m = 0; m < n; ++m) which.push_back(std::uint32_t(random() % kSamples));
            const mapformat::MoveSamples samples{
                {axes[0].data(), axes[1].data(), axes[2].data(), axes[3].data(), axes[4].data(), axes[5].data()},
                nearest.data(),
                second.data(),
                weights.data(),
                nearestEntry.data(),
                kMoved,
                which.data()};
            const auto changes = [&](mapformat::MoveChange moveChange) {
                std::vector<float> change(kSlots, -1);
                moveChange(candidates.data(), count, samples, n, change.data());
                change.resize(count);
                return change;
            };
            const auto searches = mapformat::NearestSearches();
            const std::vector<float> portable = changes(searches.front().moveChange);
            for (std::size_t c = 0; c < count; ++c) {
                double sum = 0, scale = 0;
                for (const std::uint32_t i : which) {
                    double d = 0;
                    for (int k = 0; k < kAxes; ++k) {
                        const double e = double(candidates[std::size_t(k) * kSlots + c]) - axes[std::size_t(k)][i];
                        d += e * e;
                    }
                    const double cap = nearestEntry[i] == kMoved ? second[i] : nearest[i];
                    sum += weights[i] * (std::min(d, cap) - nearest[i]);
                    scale += weights[i] * cap;
                }
                EXPECT_NEAR(portable[c], sum, 1e-5 * scale + 1e-3) << count << " candidates, " << n << " samples";
            }
            for (const auto& search : searches)
                EXPECT_EQ(changes(search.moveChange), portable)
                    << search.name << ", " << count << " candidates, " << n << " samples";
        }
}

TEST(NearestSearch, EveryBuildChoosesEachPixelsEntryAsThePlainFormulaDoes) {
    // Of a pixel's 16-bit colour's two entries the second when w . rgb > above: negative
    // weights, a dot exactly at the threshold (the first), an infinite threshold, and counts of
    // pixels that leave every vector width a partial last step.
    std::mt19937 random(29);
    std::vector<std::uint32_t> choices(3 * 65536, 0);
    const std::uint16_t colours[] = {0, 1, 0x1234, 0xFFFF, 0x7BEF};
    for (const std::uint16_t c : colours) {
        std::uint32_t* choice = &choices[3 * std::size_t(c)];
        const auto weight = [&] { return std::int32_t(random() % 1021) - 510; };
        const std::int32_t w0 = weight(), w1 = weight(), w2 = weight();
        const std::uint32_t first = random() % 48, second = random() % 48;
        choice[0] = (std::uint32_t(w0) & 0xFFFF) | std::uint32_t(w1) << 16;
        choice[1] = (std::uint32_t(w2) & 0xFFFF) | first << 16 | second << 24;
        // The threshold sits on the dot of a mid grey, or nowhere for the last colour.
        const float above = c == 0x7BEF ? std::numeric_limits<float>::infinity() : float(128 * (w0 + w1 + w2));
        std::memcpy(&choice[2], &above, sizeof above);
    }
    for (const std::size_t n : {1u, 7u, 8u, 15u, 16u, 17u, 37u, 300u}) {
        std::vector<std::uint32_t> pixels(n);
        std::vector<std::uint16_t> of(n);
        for (std::size_t i = 0; i < n; ++i) {
            pixels[i] = i % 5 == 0 ? 0x808080u : std::uint32_t(random() & 0xFFFFFF);
            of[i] = colours[random() % std::size(colours)];
        }
        std::vector<std::uint8_t> want(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t* choice = &choices[3 * std::size_t(of[i])];
            const auto w = [&](int k) {
                return k == 0   ? std::int16_t(choice[0])
                       : k == 1 ? std::int16_t(choice[0] >> 16)
                                : std::int16_t(choice[1]);
            };
            const std::int64_t dot = std::int64_t(w(0)) * (pixels[i] >> 16 & 0xFF) +
                                     std::int64_t(w(1)) * (pixels[i] >> 8 & 0xFF) +
                                     std::int64_t(w(2)) * (pixels[i] & 0xFF);
            float above;
            std::memcpy(&above, &choice[2], sizeof above);
            want[i] = std::uint8_t(double(dot) > double(above) ? choice[1] >> 24 : choice[1] >> 16 & 0xFF);
        }
        for (const auto& search : mapformat::NearestSearches()) {
            std::vector<std::uint8_t> got(n, 0xFF);
            search.choosePixels(pixels.data(), of.data(), n, choices.data(), got.data());
            EXPECT_EQ(got, want) << search.name << ", " << n << " pixels";
        }
    }
}

TEST(NearestSearch, EveryBuildGivesEachPixelsNearestColourAndCountsTheChanges) {
    // Against Nearest565 pixel by pixel, the top byte set as often as not. Components on the
    // rounding steps and at the top, where the levels are clamped; runs that end on and off the
    // vector steps; lengths that leave every width a partial last step, and none.
    std::mt19937 random(37);
    const std::uint8_t edges[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 123, 124, 125, 251, 252, 253, 254, 255};
    for (const std::size_t n : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 1000u, 65536u}) {
        std::vector<std::uint32_t> pixels(n);
        std::uint32_t pixel = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Runs of 1 to 20 pixels of one 16-bit colour or of one pixel.
            if (random() % (1 + random() % 20) == 0) {
                const auto component = [&] { return std::uint32_t(edges[random() % std::size(edges)]); };
                pixel = random() % 2 ? component() << 16 | component() << 8 | component()
                                     : std::uint32_t(random() & 0xFFFFFF);
            }
            pixels[i] = pixel | (random() % 2 ? 0xFF000000u : 0u);
        }
        std::vector<std::uint16_t> want(n);
        std::size_t wantChanges = 0;
        for (std::size_t i = 0; i < n; ++i) {
            want[i] = Nearest565(pixels[i] & 0xFFFFFF);
            wantChanges += i > 0 && want[i] != want[i - 1];
        }
        for (const auto& search : mapformat::NearestSearches()) {
            std::vector<std::uint16_t> got(n, 0xABCD);
            EXPECT_EQ(search.coloursOf(pixels.data(), n, got.data()), wantChanges)
                << search.name << ", " << n << " pixels";
            EXPECT_EQ(got, want) << search.name << ", " << n << " pixels";
        }
    }
}

TEST(StreamRows, EveryBuildTurnsTheRowsAndSumsTheErrorOfWhatIsShown) {
    // Against a plain reading of the rule: rows bottom first, entries 0 and `first` trading
    // places, and the error of each pixel against its stream entry's colour, its top byte
    // left out. Entries from every one of the 48 (the builds look them up in parts of 16).
    std::mt19937 random(31);
    std::uint32_t decoded[mapformat::kMaxSearchColours];
    for (std::uint32_t& colour : decoded) colour = PixelOf565(std::uint16_t(random()));
    Pixels pixels(65536);
    std::vector<std::uint8_t> indices(65536);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = std::uint32_t(random());  // the top byte set as often as not
        indices[i] = std::uint8_t(random() % mapformat::kMaxSearchColours);
    }
    for (const std::uint8_t first : {0, 1, 16, 47}) {
        std::vector<std::uint8_t> want(65536);
        std::uint64_t wantError = 0;
        for (std::size_t row = 0; row < 256; ++row)
            for (std::size_t col = 0; col < 256; ++col) {
                const std::size_t at = (255 - row) * 256 + col;
                const std::uint8_t entry = indices[at] == first ? 0 : indices[at] == 0 ? first : indices[at];
                want[row * 256 + col] = entry;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const int d = int(pixels[at] >> shift & 0xFF) - int(decoded[entry] >> shift & 0xFF);
                    wantError += std::uint64_t(d * d);
                }
            }
        for (const auto& search : mapformat::NearestSearches()) {
            std::vector<std::uint8_t> stream(65536, 0xFF);
            EXPECT_EQ(search.streamRows(pixels.data(), indices.data(), first, decoded, stream.data()), wantError)
                << search.name << ", first " << int(first);
            EXPECT_EQ(stream, want) << search.name << ", first " << int(first);
        }
    }
}
