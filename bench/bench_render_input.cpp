// Rendering map tiles from a plate carree Earth picture: the writer's own resampler on the
// picture in memory against the GDAL input reading the same picture, on the same tiles. The GDAL
// input resamples by axes where the scale allows (about one picture pixel a map pixel) and
// through GDAL's warper elsewhere; the label says which.
#include <benchmark/benchmark.h>

#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "mapwriter/map_input.h"
#if TESSELLOR_HAVE_GDAL
#include "mapwriter/raster_input.h"
#endif

namespace {

constexpr const char* kEarth = "/usr/share/xplanet/images/earth.jpg";
const mapwriter::PicturePlacement kWorld{{90, -90, -180, 180}, mapwriter::SourceProjection::PlateCarree};

std::unique_ptr<mapwriter::MapInput> OpenEarth(bool throughGdal) {
#if TESSELLOR_HAVE_GDAL
    if (throughGdal) {
        mapwriter::WriteError error;
        return mapwriter::RasterInput::Open(kEarth, {kWorld, std::nullopt, std::nullopt}, error);
    }
#else
    if (throughGdal) return nullptr;
#endif
    const QImage image = QImage(QString::fromLatin1(kEarth)).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return nullptr;
    mapwriter::Picture picture{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        picture.pixels.insert(picture.pixels.end(), line, line + image.width());
    }
    for (auto& p : picture.pixels) p &= 0xFFFFFFu;
    return std::make_unique<mapwriter::PictureInput>(std::move(picture), kWorld);
}

// Arguments: 0 for the writer's resampler, 1 for GDAL; tiles across the world (2: each map
// pixel averages about four picture pixels a side, 8: about one).
void BM_RenderInputTile(benchmark::State& state) {
    const auto input = OpenEarth(state.range(0) != 0);
    if (!input) {
        state.SkipWithError("no Earth picture, or no GDAL");
        return;
    }
    const auto tiles = std::int32_t(state.range(1));
    const TMapGeometry map{85.0511, -85.0511, -180, 180, tiles, tiles};
    std::vector<std::uint32_t> pixels(mapformat::kTilePixels);
    std::int32_t index = 0;
    for (auto _ : state) {
        input->Render(map, index % tiles, (index / tiles) % tiles, mapwriter::Resampling::Average, pixels);
        benchmark::DoNotOptimize(pixels.data());
        ++index;
    }
    state.SetLabel(!state.range(0)                                           ? "own resampler"
                   : input->WarpsByAxes(map, mapwriter::Resampling::Average) ? "GDAL input, by axes"
                                                                             : "GDAL input, GDAL's warper");
}
BENCHMARK(BM_RenderInputTile)->Args({0, 2})->Args({1, 2})->Args({0, 8})->Args({1, 8})->Unit(benchmark::kMillisecond);

}  // namespace
