#pragma once
// Resamples a north-up grid of latitude and longitude onto a map level's Mercator rows one axis
// at a time. Between the two, longitude maps linearly onto columns and each map row has a single
// latitude, so a block needs a list of taps per column and per row instead of a transformed
// point and a kernel per pixel: the common input of the writer at a fraction of a general warp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "geo/projection.h"
#include "mapwriter/map_input.h"
#include "mapwriter/piece_cache.h"

namespace mapwriter {

// A grid of pixels in degrees: its size, the outer corner of pixel (0, 0) and the degrees a
// pixel spans, both steps positive (columns run east, rows run south).
struct LatLonGrid {
    std::int32_t width = 0, height = 0;
    double west = 0, north = 0;
    double lonStep = 0, latStep = 0;
};

// The spherical Mercator plane's geotransform (metres) of the block whose first tile is
// (col, row) of `map`, as GDAL takes it: the left edge, a pixel's width, 0, the top edge, 0 and
// minus a pixel's height.
std::array<double, 6> TileGeoTransform(const TMapGeometry& map, std::int32_t col, std::int32_t row);

// Bilinear: between the two grid pixel centres around a map pixel's centre, as a general warper's
// four-sample formula does. Area: the grid pixels under the map pixel, by the share of it each
// covers.
enum class GridFilter { Bilinear, Area };

// One map row down: per colour (red, green, blue; grey names its one colour three times) the
// rows of its taps, resampled across, and the taps' weights, the same for every colour.
struct RowTaps {
    static constexpr int kMost = 4;
    int count = 1;
    std::array<float, kMost> weights{};
    std::array<std::array<const float*, kMost>, 3> rows{};  // [colour][tap]
};

// Opaque pixels of one map row: each colour's sum of its taps' rows by their weights, tap after
// tap, rounded to the nearest byte (halves up) within 0-255. Where `inside` is given, only the
// pixels it marks with all ones are written: the others keep what they hold. The widest build
// the processor runs.
void PackRow(const RowTaps& taps, const std::uint32_t* inside, std::size_t width, std::uint32_t* line);

// The warp's loops over whole rows, one build per instruction set, the plain one first and the
// widest last; every one gives the same values.
using PackRowFunction = void(const RowTaps& taps, const std::uint32_t* inside, std::size_t width, std::uint32_t* line);
using AcrossBytesFunction = void(const std::uint8_t* bytes, std::size_t count, float* out);
struct WarpLoops {
    const char* name;
    PackRowFunction* packRow;
    AcrossBytesFunction* copy;    // out[x] = bytes[x]
    AcrossBytesFunction* halves;  // out[x] = (bytes[2x] + bytes[2x + 1]) / 2
};
std::span<const WarpLoops> WarpLoopBuilds();

class GridWarp {
public:
    // How far each filter may reduce, in grid pixels a map pixel spans along an axis: beyond it
    // the bilinear formula stops being the warper's and the area's window would outgrow the block.
    static constexpr double kBilinearMaxSpan = 1.05;
    static constexpr double kAreaMaxSpan = 2.5;

    // Whether every block of `map` can be planned: the map within longitude -180 to 180 and
    // no pixel of it spanning more grid pixels than the filter's span.
    static bool Fits(const LatLonGrid& grid, const TMapGeometry& map, GridFilter filter);

    // The taps of `block` of `map`; nullopt when the block reduces the grid further than the
    // filter's span, or reaches past longitude -180 or 180.
    static std::optional<GridWarp> Plan(const LatLonGrid& grid, const TMapGeometry& map, const TileBlock& block,
                                        GridFilter filter);

    // The window of the grid the block reads: columns x .. x + width - 1, rows y .. y + height - 1
    // (empty when the block lies wholly off the grid).
    std::int32_t WindowX() const { return windowX_; }
    std::int32_t WindowY() const { return windowY_; }
    std::int32_t WindowWidth() const { return windowWidth_; }
    std::int32_t WindowHeight() const { return windowHeight_; }

    // Whether every map pixel's centre lies on the grid, so that Apply fills the block whole.
    bool CoversBlock() const { return columns_.covered && rows_.covered; }

    // Row `row` (from the window's top) of colour `band` as parts that cover it left to right,
    // read before the next call: an input kept in pieces gives one part a piece.
    using WindowRow = std::function<std::span<const RowPart>(int band, std::int32_t row)>;

    // Fills `rgba` (block lines of alpha pixels, `stride` pixels apart) from the window's rows of
    // `colourBands` colours (1 grey, or red, green, blue). Map pixels whose centre lies on the
    // grid are opaque; the others are left as they are.
    void Apply(const WindowRow& rowOf, int colourBands, std::span<std::uint32_t> rgba, std::size_t stride) const;
    // The same from `planes`: the window's colours, one plane of WindowWidth() x WindowHeight()
    // bytes after the other.
    void Apply(std::span<const std::uint8_t> planes, int colourBands, std::span<std::uint32_t> rgba,
               std::size_t stride) const;

private:
    // The taps of one axis, the same number for every map pixel (padded with weight 0 on a
    // pixel already read), stored tap by tap: tap k of map pixel i at k * pixels + i. Indices
    // count from the window's first pixel once planned. `inside` is 0 where the map pixel's
    // centre lies off the grid, all ones where on it.
    struct Axis {
        std::size_t pixels = 0;
        std::int32_t taps = 1;
        std::vector<std::int32_t> index;
        std::vector<float> weights;
        std::vector<std::uint32_t> inside;
        std::int32_t low = 0, high = -1;  // the grid pixels any tap reads
        bool covered = false;             // every centre on the grid
        // When every map pixel's taps are consecutive grid pixels, the first of pixel i at
        // index[0] + stride * i: that stride, 1 or 2; else 0.
        std::int32_t stride = 0;
        bool halves = false;  // stride 2 and two taps of a half each: an average of pairs
        bool copy = false;    // stride 1 and one tap of weight 1: the grid's own columns
    };
    // From the grid positions of the map pixels' edges (one more than pixels) and centres.
    static std::optional<Axis> TapsOf(std::span<const double> edges, std::span<const double> centres, std::int32_t size,
                                      GridFilter filter);
    Axis columns_, rows_;
    std::int32_t windowX_ = 0, windowY_ = 0, windowWidth_ = 0, windowHeight_ = 0;
};

}  // namespace mapwriter
