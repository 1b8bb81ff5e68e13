#include "mapwriter/raster_input.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "mapwriter/raster_bands.h"

namespace mapwriter {
namespace {

// Inputs may be opened from several threads, so the drivers are registered under a once flag;
// later calls return at once.
void RegisterDrivers() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Keeps GDAL's own error printing off while it lives; what went wrong is read back with
// LastError and reported by the caller.
class QuietErrors {
public:
    // The reset matters as much as the handler: without it LastError could report a message left
    // on this thread by an earlier, unrelated failure.
    QuietErrors() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietErrors() { CPLPopErrorHandler(); }
    // A copy would pop the handler a second time and unbalance GDAL's stack of handlers.
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;
};

// Falls back on the given text when GDAL failed without leaving a message. Read it before further
// GDAL calls, which may replace the message.
std::string LastError(const char* otherwise) {
    const char* message = CPLGetLastErrorMsg();
    return message && *message ? message : otherwise;
}

struct DatasetCloser {
    void operator()(void* dataset) const {
        if (dataset) GDALClose(dataset);
    }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// Drops the one reference that OSRNewSpatialReference hands out, which frees the object unless
// GDAL has taken a reference of its own.
struct SrsCloser {
    void operator()(void* srs) const { OSRRelease(srs); }
};
using Srs = std::unique_ptr<void, SrsCloser>;

struct TransformCloser {
    void operator()(void* transform) const { OCTDestroyCoordinateTransformation(transform); }
};
using Transform = std::unique_ptr<void, TransformCloser>;

// A GDAL argument list built from strings.
class Arguments {
public:
    void Add(std::string value) { values_.push_back(std::move(value)); }
    // Seventeen significant digits bring a double back exactly, and CPLsnprintf writes a decimal
    // point whatever the locale, as GDAL's option parser expects.
    void Add(double value) {
        char text[64];
        CPLsnprintf(text, sizeof text, "%.17g", value);
        values_.emplace_back(text);
    }
    // The pointers lead into the stored strings, so the list holds until the next Add, which may
    // move them, or until this object goes. It is rebuilt on each call and ends with the null that
    // GDAL looks for.
    char** List() {
        pointers_.clear();
        for (std::string& value : values_) pointers_.push_back(value.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> values_;
    std::vector<char*> pointers_;
};

// Null when GDAL does not know the definition. The traditional axis order puts longitude in x and
// latitude in y; by its own definition EPSG:4326 has latitude first, and the code below that reads
// x as longitude would get the two swapped.
Srs SrsOf(const char* definition) {
    Srs srs(OSRNewSpatialReference(nullptr));
    if (OSRSetFromUserInput(srs.get(), definition) != OGRERR_NONE) return nullptr;
    OSRSetAxisMappingStrategy(srs.get(), OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

Srs SrsOfWkt(const std::string& wkt) {
    Srs srs(OSRNewSpatialReference(nullptr));
    // OSRImportFromWkt moves the pointer it is given past the text it has read, so it gets a local
    // one; the string itself is not changed.
    char* text = const_cast<char*>(wkt.c_str());
    if (OSRImportFromWkt(srs.get(), &text) != OGRERR_NONE) return nullptr;
    OSRSetAxisMappingStrategy(srs.get(), OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

const char* ResamplingName(Resampling resampling) {
    switch (resampling) {
        case Resampling::Average:
            return "average";
        case Resampling::Bilinear:
            return "bilinear";
        case Resampling::Cubic:
            return "cubic";
        case Resampling::Lanczos:
            return "lanczos";
    }
    return "average";
}

// The input as a north-up latitude/longitude grid of bytes that every pixel of covers (no alpha,
// mask or nodata), which the block warp can resample one axis at a time; nullopt otherwise.
std::optional<LatLonGrid> LatLonGridOf(GDALDatasetH vrt, OGRSpatialReferenceH srs, OGRSpatialReferenceH geographic,
                                       int colourBands, bool scaled) {
    double gt[6];
    // A band beyond the colours would be alpha, and values that need scaling are not bytes. Terms
    // 2 and 4 of the geotransform are rotation, and a positive column step with a negative row
    // step means north is up.
    if (scaled || GDALGetRasterCount(vrt) != colourBands || GDALGetGeoTransform(vrt, gt) != CE_None || gt[2] != 0 ||
        gt[4] != 0 || !(gt[1] > 0) || !(gt[5] < 0))
        return std::nullopt;
    // The datum must be that of EPSG:4326 and the unit the degree, because the grid's numbers are
    // used as such longitudes and latitudes without a transformation.
    if (!OSRIsGeographic(srs) || !OSRIsSameGeogCS(srs, geographic) ||
        std::abs(OSRGetAngularUnits(srs, nullptr) - kRadiansPerDegree) > 1e-15)
        return std::nullopt;
    for (int b = 1; b <= colourBands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(vrt, b);
        int hasNoData = 0;
        GDALGetRasterNoDataValue(band, &hasNoData);
        if (GDALGetRasterDataType(band) != GDT_Byte || hasNoData || GDALGetMaskFlags(band) != GMF_ALL_VALID)
            return std::nullopt;
    }
    // The row step is negated, so both steps of the grid are positive and rows count southwards
    // from the north edge.
    LatLonGrid grid{GDALGetRasterXSize(vrt), GDALGetRasterYSize(vrt), gt[0], gt[3], gt[1], -gt[5]};
    // Within one turn of the globe from the antimeridian, where longitudes need no wrapping.
    const double slack = grid.lonStep / 2;
    // With 1-degree pixels the slack is 0.5: a grid from -180 that is 360 wide ends at 180 and
    // passes, while one from 0 to 360 ends beyond 180.5 and is left to GDAL's warper.
    if (grid.west < -180 - slack || grid.west + grid.width * grid.lonStep > 180 + slack) return std::nullopt;
    return grid;
}

// The pieces the warp by axes reads the input in, before they are rounded up to whole blocks of
// the input: a few megabytes, half the width of a strip of tiles at the input's resolution.
constexpr int kPieceWidth = 2048, kPieceHeight = 256;
constexpr std::size_t kPieceRowsKept = 4, kLeastPieceBytes = std::size_t{64} << 20;

}  // namespace

// Datasets opened from the normalised input, one per thread at a time: a GDAL dataset
// serves one thread only.
struct RasterInput::Pool {
    std::string source;  // a description of the normalised input
    std::mutex mutex;
    std::vector<GDALDatasetH> idle;

    ~Pool() {
        for (GDALDatasetH dataset : idle) GDALClose(dataset);
    }

    // Hands out the dataset given back last, or opens a new one when none is idle. The lock is
    // released before opening, so a slow open does not hold up other threads. The result is null
    // when the open fails, which callers have to check.
    Dataset Take() {
        {
            const std::lock_guard lock(mutex);
            if (!idle.empty()) {
                GDALDatasetH dataset = idle.back();
                idle.pop_back();
                return Dataset(dataset);
            }
        }
        return Dataset(GDALOpenEx(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    }

    // Takes a dataset that is open and no longer in use by the caller; from here the pool owns it
    // and closes it at the end. A dataset that is not given back is closed by its own holder.
    void Give(Dataset dataset) {
        const std::lock_guard lock(mutex);
        idle.push_back(dataset.release());
    }
};

// Defined here, where Pool is a complete type, since destroying the pointer to it needs its
// destructor.
RasterInput::~RasterInput() = default;

std::unique_ptr<RasterInput> RasterInput::Open(const std::string& path, const Options& options, WriteError& error) {
    RegisterDrivers();
    const QuietErrors quiet;
    const Dataset source(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!source) {
        error = {WriteOutcome::UnreadableInput, LastError(WriteOutcomeText(WriteOutcome::UnreadableInput))};
        return nullptr;
    }
    std::unique_ptr<RasterInput> input(new RasterInput);
    input->width_ = GDALGetRasterXSize(source.get());
    input->height_ = GDALGetRasterYSize(source.get());
    const int bandCount = GDALGetRasterCount(source.get());
    if (bandCount < 1) {
        error = {WriteOutcome::UnreadableInput, "it has no raster bands"};
        return nullptr;
    }

    // One VRT description that picks the colour bands and the alpha band, expands a palette
    // and carries the georeferencing, so that every later step sees one kind of input.
    Arguments args;
    args.Add("-of"), args.Add("VRT");
    GDALRasterBandH first = GDALGetRasterBand(source.get(), 1);
    if (GDALGetRasterColorTable(first)) {
        args.Add("-expand"), args.Add("rgba");
        input->colourBands_ = 3;
    } else {
        int alpha = 0, red = 0, green = 0, blue = 0;
        for (int b = 1; b <= bandCount; ++b) {
            const GDALColorInterp interp = GDALGetRasterColorInterpretation(GDALGetRasterBand(source.get(), b));
            if (interp == GCI_AlphaBand && !alpha) alpha = b;
            if (interp == GCI_RedBand && !red) red = b;
            if (interp == GCI_GreenBand && !green) green = b;
            if (interp == GCI_BlueBand && !blue) blue = b;
        }
        std::vector<int> colours;
        if (red && green && blue)
            colours = {red, green, blue};
        else if (bandCount - (alpha ? 1 : 0) >= 3)
            for (int b = 1; colours.size() < 3; ++b) {
                if (b != alpha) colours.push_back(b);
            }
        else
            colours = {alpha == 1 ? 2 : 1};
        for (int b : colours) args.Add("-b"), args.Add(std::to_string(b));
        if (alpha) args.Add("-b"), args.Add(std::to_string(alpha));
        input->colourBands_ = int(colours.size());
        std::vector<GDALRasterBandH> bands;
        for (int b : colours) bands.push_back(GDALGetRasterBand(source.get(), b));
        if (!options.scale && NeedsScaling(bands)) {
            input->range_ = RangeOfBands(bands, error.text);
            if (!input->range_) {
                error.outcome = WriteOutcome::NoValueRange;
                return nullptr;
            }
        }
    }
    if (options.scale) input->range_ = options.scale;

    double ownTransform[6];
    const char* ownWkt = GDALGetProjectionRef(source.get());
    const bool georeferenced = GDALGetGeoTransform(source.get(), ownTransform) == CE_None && ownWkt && *ownWkt;
    input->placement_ = options.placement;
    if (!input->placement_ && !georeferenced) input->placement_ = options.fallback;
    if (input->placement_) {
        const MapBounds& b = input->placement_->bounds;
        const bool mercator = input->placement_->projection == SourceProjection::Mercator;
        const double scale = mercator ? kEarthRadius * kRadiansPerDegree : 1.0;
        args.Add("-a_srs"), args.Add(mercator ? "EPSG:3857" : "EPSG:4326");
        args.Add("-a_ullr");
        args.Add(b.left * scale);
        args.Add(mercator ? kEarthRadius * MercatorY(b.top) : b.top);
        args.Add(b.right * scale);
        args.Add(mercator ? kEarthRadius * MercatorY(b.bottom) : b.bottom);
    } else {
        if (!georeferenced) {
            const WriteOutcome why =
                GDALGetGCPCount(source.get()) > 0 ? WriteOutcome::ControlPointsOnly : WriteOutcome::NoGeoreferencing;
            error = {why, WriteOutcomeText(why)};
            return nullptr;
        }
    }

    GDALTranslateOptions* translateOptions = GDALTranslateOptionsNew(args.List(), nullptr);
    if (!translateOptions) {
        error = {WriteOutcome::UnreadableInput, LastError("cannot describe the input")};
        return nullptr;
    }
    int usageError = 0;
    const Dataset vrt(GDALTranslate("", source.get(), translateOptions, &usageError));
    GDALTranslateOptionsFree(translateOptions);
    if (!vrt) {
        error = {WriteOutcome::UnreadableInput, LastError("cannot describe the input")};
        return nullptr;
    }
    char** xml = GDALGetMetadata(vrt.get(), "xml:VRT");
    if (!xml || !xml[0]) {
        error = {WriteOutcome::UnreadableInput, "cannot describe the input"};
        return nullptr;
    }
    input->pool_ = std::make_unique<Pool>();
    input->pool_->source = xml[0];
    GDALGetGeoTransform(vrt.get(), input->geoTransform_);
    input->sourceWkt_ = GDALGetProjectionRef(vrt.get());

    const Srs sourceSrs = SrsOfWkt(input->sourceWkt_);
    const Srs mercatorSrs = SrsOf("EPSG:3857"), geographic = SrsOf("EPSG:4326");
    if (!sourceSrs || !mercatorSrs || !geographic) {
        error = {WriteOutcome::UnknownCoordinates, LastError("its coordinate system is not one GDAL knows")};
        return nullptr;
    }
    input->mercator_ =
        OSRIsSame(sourceSrs.get(), mercatorSrs.get()) && input->geoTransform_[2] == 0 && input->geoTransform_[4] == 0;
    input->grid_ =
        LatLonGridOf(vrt.get(), sourceSrs.get(), geographic.get(), input->colourBands_, input->range_.has_value());
    if (input->grid_) {
        // Pieces of whole blocks of the input, so that each block is decoded for one piece only
        // (a block larger than a piece makes a piece of its own).
        int blockWidth = 0, blockHeight = 0;
        GDALGetBlockSize(first, &blockWidth, &blockHeight);
        const auto whole = [](int block, int wanted, std::int32_t size) {
            const std::int64_t piece = block >= 1 ? (std::int64_t{wanted} + block - 1) / block * block : wanted;
            return std::int32_t(std::clamp<std::int64_t>(piece, 1, std::max(size, 1)));
        };
        PieceCache::Shape shape{input->width_,
                                input->height_,
                                input->colourBands_,
                                whole(blockWidth, kPieceWidth, input->width_),
                                whole(blockHeight, kPieceHeight, input->height_),
                                0};
        // Enough for the rows of pieces that the blocks in flight and the next rows down read,
        // within what GDAL may keep of decoded blocks.
        const std::size_t pieceRow =
            std::size_t(shape.bands) * std::size_t(shape.pieceHeight) * std::size_t(shape.width);
        shape.budget = std::min(std::max(kPieceRowsKept * pieceRow, kLeastPieceBytes),
                                std::size_t(std::max<GIntBig>(GDALGetCacheMax64(), 0)));
        Pool* pool = input->pool_.get();
        const int bands = input->colourBands_;
        input->pieces_ =
            std::make_unique<PieceCache>(shape, [pool, bands](std::int32_t x, std::int32_t y, std::int32_t width,
                                                              std::int32_t height, std::span<std::uint8_t> planes) {
                Dataset source = pool->Take();
                if (!source) throw std::runtime_error(LastError("cannot open the input"));
                if (GDALDatasetRasterIO(source.get(), GF_Read, x, y, width, height, planes.data(), width, height,
                                        GDT_Byte, bands, nullptr, 0, 0, 0) != CE_None)
                    throw std::runtime_error(LastError("cannot read the input"));
                pool->Give(std::move(source));
            });
    }

    // The longitude span of one pixel along the middle row.
    const Transform toGeographic(OCTNewCoordinateTransformation(sourceSrs.get(), geographic.get()));
    if (!toGeographic) {
        error = {WriteOutcome::UnknownCoordinates,
                 LastError("its coordinate system cannot be turned into latitude and longitude")};
        return nullptr;
    }
    const double* gt = input->geoTransform_;
    const double cx = input->width_ / 2.0, cy = input->height_ / 2.0;
    double x[2] = {gt[0] + cx * gt[1] + cy * gt[2], gt[0] + (cx + 1) * gt[1] + cy * gt[2]};
    double y[2] = {gt[3] + cx * gt[4] + cy * gt[5], gt[3] + (cx + 1) * gt[4] + cy * gt[5]};
    if (!OCTTransform(toGeographic.get(), 2, x, y, nullptr)) {
        error = {WriteOutcome::UnknownCoordinates, "its centre has no latitude and longitude"};
        return nullptr;
    }
    const double cosine = std::max(1e-9, std::cos(y[0] * kRadiansPerDegree));
    input->degreesPerPixel_ = std::hypot((x[1] - x[0]) * cosine, y[1] - y[0]) / cosine;
    if (!(input->degreesPerPixel_ > 0) || !std::isfinite(input->degreesPerPixel_)) {
        error = {WriteOutcome::UnknownCoordinates, "its pixel size gives no resolution"};
        return nullptr;
    }

    if (Dataset probe = input->pool_->Take(); probe) {
        input->pool_->Give(std::move(probe));
    } else {
        error = {WriteOutcome::UnreadableInput, LastError("cannot open the input again")};
        return nullptr;
    }
    return input;
}

// Takes the box around the four corners in the input's own coordinates, transforms it to degrees
// and then settles how it lies across the antimeridian. nullopt with the reason in `error` when
// there is no usable extent.
std::optional<MapBounds> RasterInput::Extent(std::string& error) const {
    const QuietErrors quiet;
    const Srs sourceSrs = SrsOfWkt(sourceWkt_), geographic = SrsOf("EPSG:4326");
    const Transform toGeographic(
        sourceSrs && geographic ? OCTNewCoordinateTransformation(sourceSrs.get(), geographic.get()) : nullptr);
    if (!toGeographic) {
        error = LastError("its coordinate system cannot be turned into latitude and longitude");
        return std::nullopt;
    }
    const double* gt = geoTransform_;
    double xs[4], ys[4];
    const double corners[4][2] = {{0, 0}, {double(width_), 0}, {0, double(height_)}, {double(width_), double(height_)}};
    for (int i = 0; i < 4; ++i) {
        // All four corners are worked out because in a rotated raster any of them may be the
        // outermost.
        xs[i] = gt[0] + corners[i][0] * gt[1] + corners[i][1] * gt[2];
        ys[i] = gt[3] + corners[i][0] * gt[4] + corners[i][1] * gt[5];
    }
    double west, south, east, north;
    // The 21 asks for extra points along each edge, since a straight edge may curve in latitude
    // and longitude and reach furthest between its corners. A box across the antimeridian comes
    // back with east less than west.
    if (!OCTTransformBounds(toGeographic.get(), *std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                            *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4), &west, &south, &east, &north,
                            21)) {
        error = LastError("its extent has no latitude and longitude");
        return std::nullopt;
    }
    // An edge a hair past the antimeridian (a whole-world input rounded outwards) comes back
    // wrapped to the far side; within half a pixel it is the antimeridian itself. A west edge
    // comes back so only when nothing reaches east of 180: a geographic input keeps its own
    // longitudes, 0 to 360 included.
    const double slack = degreesPerPixel_ / 2;
    if (east < -180 + slack) east = 180;
    if (west > 180 - slack && east <= 180 + slack) west = -180;
    // From 170 to -170 becomes 170 to 190, so east exceeds west from here on and their difference
    // is the true width.
    if (east < west) east += 360;  // across the antimeridian
    if (east - west >= 360 - slack) {
        west = -180, east = 180;  // all the way round (0 to 360): the world, split at the antimeridian
    } else if (west >= 180 - slack) {
        // An extent from 190 to 200 becomes -170 to -160. The maximum covers a west edge within
        // the slack below 180, which would otherwise land just short of -180.
        west = std::max(west - 360, -180.0), east -= 360;  // wholly east of the antimeridian
    }
    // Mercator y grows without bound towards the poles, so an input reaching 90 degrees is cut to
    // the latitudes a map can hold.
    north = std::min(north, kMaxLatitude), south = std::max(south, -kMaxLatitude);
    if (north <= south) {
        error = "it lies wholly beyond 85.051129 degrees of latitude, where Mercator rows end";
        return std::nullopt;
    }
    // East may still be above 180 here, which tells the caller that the extent crosses the
    // antimeridian.
    return MapBounds{north, south, west, east};
}

namespace {

// The axes warp's filter for `resampling`, where it has one.
std::optional<GridFilter> GridFilterFor(Resampling resampling) {
    // Cubic and Lanczos have no counterpart here and therefore go through GDAL's warper.
    if (resampling == Resampling::Bilinear) return GridFilter::Bilinear;
    if (resampling == Resampling::Average) return GridFilter::Area;
    return std::nullopt;
}

}  // namespace

// nullopt sends RenderBlock on to GDAL's warper; it needs both a grid found by Open and a filter
// for the resampling.
std::optional<GridWarp> RasterInput::PlanByAxes(const TMapGeometry& map, const TileBlock& block,
                                                Resampling resampling) const {
    const std::optional<GridFilter> filter = GridFilterFor(resampling);
    if (!grid_ || !filter) return std::nullopt;
    return GridWarp::Plan(*grid_, map, block, *filter);
}

// Answers for the whole map from the same grid and filter that PlanByAxes uses, without planning a
// block.
bool RasterInput::WarpsByAxes(const TMapGeometry& map, Resampling resampling) const {
    const std::optional<GridFilter> filter = GridFilterFor(resampling);
    return grid_ && filter && GridWarp::Fits(*grid_, map, *filter);
}

void RasterInput::RenderBlock(const TMapGeometry& map, const TileBlock& block, Resampling resampling,
                              std::span<std::uint32_t> rgba, std::size_t stride) const {
    const QuietErrors quiet;
    Dataset source;  // for the paths other than the warp by axes, which reads the pieces
    const int bands = colourBands_ + 1;
    const int width = block.Width(), height = block.rows * kTileSide;
    const std::size_t plane = std::size_t(width) * std::size_t(height);
    // Planes of the block, `width` pixels a row, for the paths that cannot write into `rgba`.
    std::vector<std::uint8_t> planes;
    const std::array<double, 6> corner = TileGeoTransform(map, block.firstCol, block.firstRow);
    GDALDriverH memory = GDALGetDriverByName("MEM");
    static const std::string mercatorWkt = [] {
        char* wkt = nullptr;
        const Srs srs = SrsOf("EPSG:3857");
        OSRExportToWkt(srs.get(), &wkt);
        std::string text = wkt ? wkt : "";
        CPLFree(wkt);
        return text;
    }();
    // Warps the input onto `target`, whose last band takes the alpha.
    const auto warp = [&](GDALDatasetH target) {
        double blockTransform[6];
        std::copy(corner.begin(), corner.end(), blockTransform);
        GDALSetGeoTransform(target, blockTransform);
        GDALSetProjection(target, mercatorWkt.c_str());
        GDALSetRasterColorInterpretation(GDALGetRasterBand(target, bands), GCI_AlphaBand);
        Arguments args;
        args.Add("-r"), args.Add(ResamplingName(resampling));
        args.Add("-dstalpha");
        args.Add("-wo"), args.Add("DST_ALPHA_MAX=255");  // read back as a byte whatever the type
        args.Add("-wm"), args.Add("32");
        args.Add("-wo"), args.Add("NUM_THREADS=1");
        GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.List(), nullptr);
        if (!options) throw std::runtime_error(LastError("cannot set up the warper"));
        GDALDatasetH sources[] = {source.get()};
        int usageError = 0;
        GDALDatasetH warped = GDALWarp(nullptr, target, 1, sources, options, &usageError);
        GDALWarpAppOptionsFree(options);
        if (!warped) throw std::runtime_error(LastError("cannot warp the input"));
    };

    // A Mercator input on the map's own grid is copied pixel for pixel.
    const double* gt = geoTransform_;
    const double firstX = (corner[0] - gt[0]) / gt[1], firstY = (corner[3] - gt[3]) / gt[5];
    const bool aligned = mercator_ && std::abs(corner[1] / gt[1] - 1) * kTileSide < 1e-3 &&
                         std::abs(corner[5] / gt[5] - 1) * kTileSide < 1e-3 &&
                         std::abs(firstX - std::round(firstX)) < 1e-3 && std::abs(firstY - std::round(firstY)) < 1e-3;
    const std::optional<GridWarp> byAxes = grid_ && !aligned ? PlanByAxes(map, block, resampling) : std::nullopt;
    // Pixels without data are transparent; a warp that covers the block writes every one.
    if (!byAxes || !byAxes->CoversBlock())
        for (int y = 0; y < height; ++y) std::fill_n(&rgba[std::size_t(y) * stride], std::size_t(width), 0u);
    if (byAxes) {
        PieceCache::Rows rows =
            pieces_->RowsOf(byAxes->WindowX(), byAxes->WindowY(), byAxes->WindowWidth(), byAxes->WindowHeight());
        byAxes->Apply([&](int band, std::int32_t row) { return rows.Parts(band, row); }, colourBands_, rgba, stride);
        return;
    }
    source = pool_->Take();
    if (!source) throw std::runtime_error(LastError("cannot open the input"));
    if (aligned) {
        planes.assign(plane * std::size_t(bands), 0);
        const auto x0 = std::int64_t(std::round(firstX)), y0 = std::int64_t(std::round(firstY));
        const std::int64_t left = std::max<std::int64_t>(x0, 0), top = std::max<std::int64_t>(y0, 0);
        const std::int64_t right = std::min<std::int64_t>(x0 + width, width_),
                           bottom = std::min<std::int64_t>(y0 + height, height_);
        if (left < right && top < bottom) {
            std::vector<GDALRasterBandH> colours;
            for (int b = 1; b <= colourBands_; ++b) colours.push_back(GDALGetRasterBand(source.get(), b));
            ReadTileWindow(colours, range_, int(left), int(top), int(right - left), int(bottom - top), planes,
                           std::size_t((top - y0) * width + (left - x0)), std::size_t(width));
        }
    } else if (range_) {
        // Values to be scaled are warped as they are, in double (32-bit integers and values
        // past 3.4e38 do not fit a float), and turned into bytes afterwards; the alpha is a byte.
        const Dataset target(GDALCreate(memory, "", width, height, 0, GDT_Byte, nullptr));
        if (!target) throw std::runtime_error(LastError("cannot make a block in memory"));
        for (int b = 0; b < bands; ++b)
            if (GDALAddBand(target.get(), b < colourBands_ ? GDT_Float64 : GDT_Byte, nullptr) != CE_None)
                throw std::runtime_error(LastError("cannot make a block in memory"));
        warp(target.get());
        planes.assign(plane * std::size_t(bands), 0);
        std::vector<double> values(plane);
        for (int b = 0; b < bands; ++b) {
            const std::span<std::uint8_t> bytes = std::span(planes).subspan(std::size_t(b) * plane, plane);
            const bool scaled = b < colourBands_;
            if (GDALRasterIO(GDALGetRasterBand(target.get(), b + 1), GF_Read, 0, 0, width, height,
                             scaled ? static_cast<void*>(values.data()) : bytes.data(), width, height,
                             scaled ? GDT_Float64 : GDT_Byte, 0, 0) != CE_None)
                throw std::runtime_error(LastError("cannot read the warped block"));
            if (scaled) ScaleToBytes(values, *range_, bytes);
        }
    } else {
        // Bytes: a dataset in memory over the caller's pixels, so the warper writes into them:
        // red, green and blue (or grey) at bytes 2, 1 and 0 of each, alpha at byte 3.
        static_assert(std::endian::native == std::endian::little);
        auto* bytes = reinterpret_cast<std::uint8_t*>(rgba.data());
        const Dataset target(GDALCreate(memory, "", width, height, 0, GDT_Byte, nullptr));
        if (!target) throw std::runtime_error(LastError("cannot make a block in memory"));
        for (int b = 0; b < bands; ++b) {
            // CPLPrintPointer leaves the text unterminated.
            char pointer[64] = {}, lineOffset[48];
            CPLPrintPointer(pointer, bytes + (b == colourBands_ ? 3 : 2 - b), sizeof pointer);
            CPLsnprintf(lineOffset, sizeof lineOffset, "LINEOFFSET=%lld", static_cast<long long>(stride * 4));
            const std::string pointerOption = std::string("DATAPOINTER=") + pointer;
            char pixelOffset[] = "PIXELOFFSET=4";
            char* bandOptions[] = {const_cast<char*>(pointerOption.c_str()), pixelOffset, lineOffset, nullptr};
            if (GDALAddBand(target.get(), GDT_Byte, bandOptions) != CE_None)
                throw std::runtime_error(LastError("cannot make a block in memory"));
        }
        warp(target.get());
    }
    pool_->Give(std::move(source));

    if (planes.empty()) {
        if (colourBands_ == 1)
            for (int y = 0; y < height; ++y)
                for (std::uint32_t& pixel : rgba.subspan(std::size_t(y) * stride, std::size_t(width))) {
                    const std::uint32_t grey = (pixel >> 16) & 0xFF;
                    pixel = (pixel & 0xFFFF0000u) | grey << 8 | grey;
                }
        return;
    }
    PackPlanes(planes, colourBands_, width, height, rgba, stride);
}

}  // namespace mapwriter
