// A pyramid written in-process from a generated 4,096 x 2,048 plate carree raster (levels 1-5,
// the top one 16 x 16 tiles): the CPU per tile of the top level, warped from the input, and of
// the lower levels, made from the level above. One thread, so CPU time is the work itself.
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mapformat/level_name.h"
#include "mapwriter/pyramid_plan.h"
#include "mapwriter/pyramid_writer.h"
#include "mapwriter/raster_input.h"

namespace {

// Generates a raster in GDAL's in-memory file system, opens it as a map input and writes pyramids
// from it to a temporary folder. Each round writes level 5 alone and then levels 1 to 5, and the
// cost of the lower levels is the difference between the two. The counters rest on process CPU
// time taken around the writer, not on the benchmark's own timer. MakeInput has to succeed before
// the input is opened, since the two share only the file name.
constexpr const char* kInput = "/vsimem/bench-pyramid.tif";
constexpr int kWidth = 4096, kHeight = 2048;

// Smooth gradients with noise, as tiled RGB, made once.
bool MakeInput() {
    // The outcome is kept as well as the file, so a failed attempt is not repeated on a later
    // call.
    static const bool made = [] {
        GDALAllRegister();
        const char* options[] = {"TILED=YES", nullptr};
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("GTiff"), kInput, kWidth, kHeight, 3, GDT_Byte, const_cast<char**>(options));
        if (!dataset) return false;
        // The origin is the north-west corner and a pixel is 360 / 4096 = 0.087890625 degrees both
        // ways; the last step is negative because rows run south.
        double transform[6] = {-180, 360.0 / kWidth, 0, 90, 0, -180.0 / kHeight};
        GDALSetGeoTransform(dataset, transform);
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(srs, 4326);
        char* wkt = nullptr;
        OSRExportToWkt(srs, &wkt);
        GDALSetProjection(dataset, wkt);
        CPLFree(wkt);
        OSRRelease(srs);
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 6.0f);
        std::vector<std::uint8_t> line(kWidth);
        bool ok = true;
        for (int band = 1; band <= 3; ++band)
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const float smooth = band == 1   ? float(x % 512) / 2
                                         : band == 2 ? float(y % 256)
                                                     : float((x + y) % 1024) / 4;
                    // The clamp comes before the conversion because noise can push a value below 0
                    // or above 255, and converting such a float to a byte is undefined.
                    line[std::size_t(x)] = std::uint8_t(std::clamp(smooth + noise(random), 0.0f, 255.0f));
                }
                // After a failed write the short circuit skips the remaining ones, yet control
                // still reaches the close below.
                ok = ok && GDALRasterIO(GDALGetRasterBand(dataset, band), GF_Write, 0, y, kWidth, 1, line.data(),
                                        kWidth, 1, GDT_Byte, 0, 0) == CE_None;
            }
        // Closing flushes the file, which must be complete before it is opened again by name.
        GDALClose(dataset);
        return ok;
    }();
    return made;
}

// Counts the CPU time of all threads in the process; time spent waiting for the disk is left out.
double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Writes levels first..5 of the input; the CPU seconds it took, or a negative number.
double WriteLevels(const mapwriter::MapInput& input, int first, const std::filesystem::path& folder) {
    const mapwriter::MapBounds bounds{mapwriter::kMaxLatitude, -mapwriter::kMaxLatitude, -180, 180};
    // The plan covers levels 1 to 5 whatever first is, and the loop below drops the lower ones, so
    // level 5 has the same grid in both kinds of run.
    const mapwriter::PyramidPlan plan = mapwriter::PlanPyramid(input.DegreesPerPixel(), bounds, 1, 5);
    std::vector<mapwriter::PyramidLevelFile> levels;
    for (const mapwriter::PyramidLevel& level : plan.levels) {
        if (level.level < first) continue;
        const mapwriter::MapLevelHeader header{level.cols,
                                               level.rows,
                                               *mapwriter::MicroDegrees(bounds.top),
                                               *mapwriter::MicroDegrees(bounds.bottom),
                                               *mapwriter::MicroDegrees(bounds.left),
                                               *mapwriter::MicroDegrees(bounds.right),
                                               level.level,
                                               ""};
        levels.push_back(
            {folder / mapformat::LevelFileName("bench", level.level), header, std::int64_t(level.cols) * level.rows});
    }
    mapwriter::PyramidOptions options;
    options.jobs = 1;
    options.topResampling = mapwriter::Resampling::Bilinear;  // the top level keeps the input's scale
    // The clock starts after planning and listing, so only the writer is timed.
    const double start = ProcessSeconds();
    if (!mapwriter::WritePyramid(input, levels, options).error.empty()) return -1;
    return ProcessSeconds() - start;
}

void BM_PyramidLevels(benchmark::State& state) {
    if (!MakeInput()) {
        state.SkipWithError("cannot make the input");
        return;
    }
    mapwriter::WriteError error;
    const auto input = mapwriter::RasterInput::Open(kInput, {}, error);
    if (!input) {
        state.SkipWithError(error.text.c_str());
        return;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tessellor-bench-pyramid";
    std::filesystem::create_directories(folder);
    double topSeconds = 0, allSeconds = 0;
    for (auto _ : state) {
        // The first call finishes before the second begins. Both use the same folder and names, so
        // the full run writes level 5 again, and that repeated work is what the subtraction
        // removes.
        const double top = WriteLevels(*input, 5, folder), all = WriteLevels(*input, 1, folder);
        if (top < 0 || all < 0) {
            state.SkipWithError("cannot write the levels");
            break;
        }
        topSeconds += top, allSeconds += all;
    }
    std::filesystem::remove_all(folder);
    // Levels 1-5: 16 x 16 tiles at the top, 8 x 8 + 4 x 4 + 2 x 2 + 1 below.
    const double n = double(state.iterations());
    // With 5.12 s for the top over two rounds, this gives 5.12 / 2 / 256 x 1000 = 10 ms a tile. A
    // full time of 6.82 s leaves 1.70 s for the 85 lower tiles, also 10 ms each.
    state.counters["top_ms_per_tile"] = topSeconds / n / 256 * 1e3;
    state.counters["lower_ms_per_tile"] = (allSeconds - topSeconds) / n / 85 * 1e3;
    state.counters["all_over_top"] = allSeconds / topSeconds;
}
// The count is fixed because a round is long: it writes 256 tiles and then 341.
BENCHMARK(BM_PyramidLevels)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
