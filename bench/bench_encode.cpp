// Encoding one photo tile: quantisation to 48 colours, the code stream and the record.
#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mapformat/nearest_search.h"
#include "mapformat/tile_encoder.h"

namespace {

// A 256 x 256 crop of the Earth picture over coasts, land and sea; without the picture,
// smooth gradients with noise stand in for it.
std::vector<std::uint32_t> PhotoTile() {
    std::vector<std::uint32_t> pixels;
    const QImage photo(QStringLiteral("/usr/share/xplanet/images/earth.jpg"));
    if (!photo.isNull() && photo.width() >= 1100 + 256 && photo.height() >= 250 + 256) {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) pixels.push_back(photo.pixel(1100 + x, 250 + y) & 0xFFFFFFu);
        return pixels;
    }
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const auto clamp = [](float v) { return std::uint32_t(std::clamp(v, 0.0f, 255.0f)); };
            pixels.push_back(clamp(float(x) + noise(random)) << 16 | clamp(float(y) / 2 + 60 + noise(random)) << 8 |
                             clamp(float(255 - x / 2 - y / 3) + noise(random)));
        }
    return pixels;
}

void BM_EncodeTile(benchmark::State& state) {
    const std::vector<std::uint32_t> tile = PhotoTile();
    const mapformat::QuantiseOptions options{state.range(0) != 0};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto encoded = mapformat::EncodeTile(tile, {50000000, 40000000, 0, 10000000}, options);
        bytes = encoded.record.size();
        benchmark::DoNotOptimize(encoded.record.data());
    }
    state.counters["record_bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * 65536);
    // Which nearest-colour search ran: figures differ by instruction set.
    state.SetLabel(std::string(options.dither ? "dithered" : "plain") + ", " +
                   mapformat::NearestSearches().back().name + " search");
}
BENCHMARK(BM_EncodeTile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
