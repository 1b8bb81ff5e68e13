// The quantiser: exact palettes for pictures of few colours, at most 48 distinct entries for
// any picture, quality on a photo-like tile, and error diffusion that keeps local means.
#include "mapformat/quantiser.h"

#include <gtest/gtest.h>

#include <set>

#include "mapformat/colour.h"
#include "mapformat/nearest_search.h"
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
    for (std::uint8_t index : q.indices) ASSERT_LT(index, q.palette.size()) << name;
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

TEST(NearestSearch, EverySearchGivesTheAnswerOfAPlainScan) {
    // The quantiser takes the widest search the processor runs; a search that tied, rounded
    // or reduced its lanes differently would make files depend on the processor. Colour
    // counts around the vector widths, repeated colours and queries on a colour or halfway
    // between two make the ties.
    std::mt19937 random(21);
    std::uniform_real_distribution<float> lightness(0.0f, 1.0f), hue(-0.3f, 0.3f);
    constexpr float kFar = 1e18f;
    for (const std::size_t size : {1u, 5u, 16u, 17u, 31u, 33u, 48u}) {
        const std::size_t count = (size + 15) / 16 * 16;
        std::vector<float> ls(count, kFar), as(count, kFar), bs(count, kFar);
        for (std::size_t i = 0; i < size; ++i) {
            // Repeats 4, 8 or 16 places back share a lane with the first of them.
            const std::size_t back = std::size_t(4) << (random() % 3);
            const std::size_t same = i >= back ? i - back : 0;
            const bool repeat = i >= back && random() % 3 == 0;
            ls[i] = repeat ? ls[same] : lightness(random);
            as[i] = repeat ? as[same] : hue(random);
            bs[i] = repeat ? bs[same] : hue(random);
        }
        std::vector<std::array<float, 3>> queries;
        for (int q = 0; q < 300; ++q) {
            const std::size_t x = random() % size, y = random() % size;
            switch (q % 3) {
                case 0:
                    queries.push_back({lightness(random), hue(random), hue(random)});
                    break;
                case 1:
                    queries.push_back({ls[x], as[x], bs[x]});
                    break;
                default:
                    queries.push_back({(ls[x] + ls[y]) / 2, (as[x] + as[y]) / 2, (bs[x] + bs[y]) / 2});
            }
        }
        // Answers in place j for query which[j], here the queries backwards.
        std::vector<float> ql, qa, qb;
        std::vector<std::uint32_t> which;
        for (const auto& [l, a, b] : queries)
            which.insert(which.begin(), std::uint32_t(ql.size())), ql.push_back(l), qa.push_back(a), qb.push_back(b);
        for (const auto& [name, search] : mapformat::NearestSearches()) {
            const std::size_t n = which.size();
            std::vector<std::uint8_t> found(n, 0xFF), foundAlone(n, 0xFF);
            std::vector<float> distance(n, -1), second(n, -1), distanceAlone(n, -1);
            search(ls.data(), as.data(), bs.data(), count, ql.data(), qa.data(), qb.data(), which.data(), n,
                   found.data(), distance.data(), second.data());
            search(ls.data(), as.data(), bs.data(), count, ql.data(), qa.data(), qb.data(), which.data(), n,
                   foundAlone.data(), distanceAlone.data(), nullptr);
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t q = which[j];
                std::vector<float> d(count);
                for (std::size_t i = 0; i < count; ++i) {
                    const float dl = ls[i] - ql[q], da = as[i] - qa[q], db = bs[i] - qb[q];
                    d[i] = dl * dl + da * da + db * db;
                }
                const auto want = std::size_t(std::min_element(d.begin(), d.end()) - d.begin());
                float wantSecond = std::numeric_limits<float>::max();
                for (std::size_t i = 0; i < count; ++i)
                    if (i != want) wantSecond = std::min(wantSecond, d[i]);
                ASSERT_EQ(found[j], want) << name << ", " << size << " colours, query " << q;
                EXPECT_EQ(distance[j], d[want]) << name << ", " << size << " colours, query " << q;
                EXPECT_EQ(second[j], wantSecond) << name << ", " << size << " colours, query " << q;
                EXPECT_EQ(foundAlone[j], want) << name << " without the second distance";
                EXPECT_EQ(distanceAlone[j], d[want]) << name << " without the second distance";
            }
        }
    }
}

}  // namespace
