// tessellor-cli encode and pyramid: map level files from rasters. Built with GDAL they read any
// raster GDAL opens and place it by its georeferencing; without GDAL, a plain picture through
// Qt placed by --bounds. Both feed the same level writer.
#include "tools/cli_encode.h"

#include <QCommandLineParser>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "mapformat/level_name.h"
#include "mapwriter/map_input.h"
#include "mapwriter/map_writer.h"
#include "mapwriter/pyramid_plan.h"
#include "mapwriter/pyramid_writer.h"
#include "mapwriter/tile_pipeline.h"
#include "mapwriter/tile_renderer.h"
#include "mapwriter/title_text.h"
#include "tools/cli_common.h"
#include "tools/cli_progress.h"
#include "tools/cli_registry.h"
#if TESSELLOR_HAVE_GDAL
#include <gdal.h>

#include "mapwriter/raster_input.h"
#endif

namespace {

using namespace mapwriter;

// Both synopses serve three readers: ParseCommandLine and ReadCommonArgs show them with an error,
// and the registrars at the end of the file hand them on. They must stay above those registrars,
// because statics of one source file are initialised in the order they are defined.
const std::string kEncodeSynopsis =
    "encode INPUT -o OUT.dat --level N [--bounds TOP,BOTTOM,LEFT,RIGHT] "
    "[--source-projection plate-carree|mercator] [--source-bounds TOP,BOTTOM,LEFT,RIGHT] "
    "[--resampling average|bilinear|cubic|lanczos] [--scale MIN,MAX] [--title TEXT] [--dither] "
    "[--jobs N] [--quiet]";
const std::string kPyramidSynopsis =
    "pyramid INPUT --levels A-B -o DIR/BASE [--bounds TOP,BOTTOM,LEFT,RIGHT] "
    "[--source-projection plate-carree|mercator] [--source-bounds TOP,BOTTOM,LEFT,RIGHT] "
    "[--resampling average|bilinear|cubic|lanczos] [--scale MIN,MAX] [--title TEXT] [--jobs N] "
    "[--quiet]";

#if TESSELLOR_HAVE_GDAL
const QString kInputHelp = QStringLiteral(
    "a raster GDAL reads: GeoTIFF, JPEG 2000, VRT, PNG or JPEG with a world file, ...; RGB, "
    "palette or grey, with an alpha band or a nodata value; values wider than 8 bits are scaled "
    "from their range, or --scale, to 0-255");
#else
const QString kInputHelp = QStringLiteral("a picture Qt reads (PNG, JPEG, BMP, ...)");
#endif

#ifdef TESSELLOR_GDAL_PACKAGE
// This program runs the commands itself when its GDAL twin is not installed; refusals name
// the package that brings it.
const QString kGdalHint =
    QStringLiteral("; install the package " TESSELLOR_GDAL_PACKAGE " to read GeoTIFF and other rasters through GDAL");
#else
// Null in builds without a package name, so the refusals can append it unconditionally and then
// end with no extra words.
const QString kGdalHint;
#endif

const QString kCoverageHelp = QStringLiteral(
    "Tiles with no input pixel at all (outside the input, nodata, transparent) are written\n"
    "without picture, so a viewer shows its missing cell; tiles partly covered keep a neutral\n"
    "grey where the input has no data. Progress goes to stderr when it is a terminal.");

// A refusal of what was asked for: the reason on stderr, the usage status.
template <typename Text>
int Refuse(const Text& message) {
    // A template, so that a literal, a std::string or a QString reaches its own PrintError
    // overload without a conversion at the call.
    PrintError(message);
    return kExitUsage;
}

// Checks only the form: four finite numbers separated by commas. Whether they make sense as edges
// is left to CheckUserBounds and CheckPlacement.
std::optional<MapBounds> ParseBounds(const QString& text) {
    const QStringList parts = text.split(',');
    if (parts.size() != 4) return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        // Spaces around a number are accepted, so "60, 40, -10, 30" works inside quotes.
        // Infinities and NaN are refused here, before they can reach any comparison of edges.
        const auto value = ParseDouble(parts[i].trimmed());
        if (!value || !std::isfinite(*value)) return std::nullopt;
        values[i] = *value;
    }
    // The order of the text is the order of the fields: "60,40,-10,30" becomes top 60, bottom 40,
    // left -10, right 30.
    return MapBounds{values[0], values[1], values[2], values[3]};
}

#if !TESSELLOR_HAVE_GDAL
// In megabytes, the unit of setAllocationLimit. At 4 bytes a pixel this allows 268,435,456 pixels,
// for example a picture of 16384 x 16384.
constexpr int kMaxPictureMegabytes = 1024;

// The picture as 0x00RRGGBB pixels; an error text when Qt cannot read it.
std::optional<Picture> LoadPicture(const QString& path, QString& error) {
    // Scans are often larger than Qt's default decoding limit; a gigabyte of pixels is still
    // far from what a map level file can hold.
    QImageReader::setAllocationLimit(kMaxPictureMegabytes);
    // Declared before the reader, which only borrows the device, so the file is destroyed after
    // it.
    const std::unique_ptr<QFile> file = OpenInputFile(path);
    if (!file) {
        error =
            QStringLiteral("cannot read the picture %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    QImageReader reader(file.get());
    // Asks for the size without decoding the picture. A format that does not tell gives an invalid
    // size; the check below then lets it pass and read() decides.
    const QSize declared = reader.size();
    // Computed in double, since the product of two int sides can overflow. A picture of 20000 x
    // 20000 needs 1,600,000,000 bytes, about 1525.9 MB, and is refused with its size in the
    // message instead of a general decoding error.
    const double megabytes = double(declared.width()) * declared.height() * 4 / (1024 * 1024);
    if (declared.isValid() && reader.allocationLimit() > 0 && megabytes > reader.allocationLimit()) {
        error = QStringLiteral(
                    "cannot read the picture %1: %2 x %3 pixels need %4 MB, more than the %5 MB "
                    "a picture may take; cut it into parts")
                    .arg(path)
                    .arg(declared.width())
                    .arg(declared.height())
                    .arg(qint64(megabytes))
                    .arg(reader.allocationLimit());
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        error = QStringLiteral("cannot read the picture %1: %2").arg(path, reader.errorString());
        return std::nullopt;
    }
    // Whatever the file held, each pixel is one 32-bit word from here on, which the cast of the
    // scan line below depends on. The format has no alpha, so transparency is not carried further.
    image = image.convertToFormat(QImage::Format_RGB32);
    Picture picture{image.width(), image.height(), {}};
    picture.pixels.reserve(std::size_t(picture.width) * std::size_t(picture.height));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        // RGB32 keeps 0xFF in the top byte and Picture wants it zero: 0xFF336699 is stored as
        // 0x00336699.
        for (int x = 0; x < image.width(); ++x) picture.pixels.push_back(line[x] & 0x00FFFFFFu);
    }
    return picture;
}
#endif

// The name goes without its dashes; one arg() fills both places of %1 in the message. An empty
// result means the reason is already printed, so callers just return.
std::optional<MapBounds> ReadBounds(const QCommandLineParser& parser, const QString& name) {
    const auto bounds = ParseBounds(OptionValue(parser, name));
    if (!bounds)
        PrintError(QStringLiteral("--%1 needs four numbers TOP,BOTTOM,LEFT,RIGHT in degrees, e.g. "
                                  "--%1=60,40,-10,30")
                       .arg(name));
    return bounds;
}

// Options shared by both commands, read and checked; std::nullopt after printing the reason.
struct CommonArgs {
    QString input;
    std::optional<MapBounds> bounds;            // the map's edges, when given
    // Set by --source-bounds, or by --source-projection together with --bounds. With --bounds
    // alone it stays empty, and OpenInput uses those edges only as a fallback.
    std::optional<PicturePlacement> placement;  // where the user puts the input, when given
    SourceProjection projection = SourceProjection::Mercator;
    std::optional<Resampling> resampling;  // unset: average when reducing, else bilinear
    std::optional<ValueRange> scale;       // unset: the input's own range when wider than bytes
    // 0 means that --jobs was not given; the option itself accepts nothing below 1.
    unsigned jobs = 0;
    bool quiet = false;
    // The bytes TitleFromUtf8 made, ready for the level header, not the UTF-8 of the command line.
    std::string title;
};

// The order of the steps matters: --bounds comes first because --source-projection may need it as
// the place of the input, and the projection is settled before either branch builds the placement
// from it. The first problem found ends the reading, so one run reports one reason.
std::optional<CommonArgs> ReadCommonArgs(const QCommandLineParser& parser, const std::string& synopsis) {
    const QStringList positionals = Positionals(parser);
    if (positionals.size() != 1) {
        UsageError(QStringLiteral("expected one input, got %1 arguments").arg(positionals.size()), synopsis);
        return std::nullopt;
    }
    CommonArgs args;
    args.input = positionals.first();
    if (parser.isSet("bounds")) {
        args.bounds = ReadBounds(parser, "bounds");
        if (!args.bounds) return std::nullopt;
        if (const std::string problem = CheckUserBounds(*args.bounds); !problem.empty()) {
            PrintError("--bounds: " + problem);
            return std::nullopt;
        }
    }
    const QString projection = OptionValue(parser, "source-projection");
    if (projection == "plate-carree") {
        // An option not given passes, as does an explicit "mercator"; both keep the default set in
        // CommonArgs. Other values given by the user are refused instead of being taken for
        // Mercator.
        args.projection = SourceProjection::PlateCarree;
    } else if (parser.isSet("source-projection") && projection != "mercator") {
        PrintError("--source-projection must be plate-carree or mercator");
        return std::nullopt;
    }
    // --source-bounds takes precedence over --bounds as the place of the input. With
    // --bounds=60,40,-10,30 and --source-projection=plate-carree alone, the input is placed at
    // exactly the map's edges; adding --source-bounds lets the map be a part of a larger input.
    if (parser.isSet("source-bounds")) {
        const auto bounds = ReadBounds(parser, "source-bounds");
        if (!bounds) return std::nullopt;
        args.placement = PicturePlacement{*bounds, args.projection};
    } else if (parser.isSet("source-projection")) {
        if (!args.bounds) {
            PrintError("--source-projection needs --source-bounds or --bounds to place the input");
            return std::nullopt;
        }
        args.placement = PicturePlacement{*args.bounds, args.projection};
    }
    // One check for both ways of building the placement. Edges that came from --bounds have passed
    // CheckUserBounds already, but not together with the projection.
    if (args.placement)
        if (const std::string problem = CheckPlacement(*args.placement); !problem.empty()) {
            PrintError(problem);
            return std::nullopt;
        }
    if (parser.isSet("resampling")) {
        args.resampling = ResamplingNamed(OptionValue(parser, "resampling").toStdString());
        if (!args.resampling) {
            PrintError("--resampling must be average, bilinear, cubic or lanczos");
            return std::nullopt;
        }
    }
    if (parser.isSet("scale")) {
        const QStringList parts = OptionValue(parser, "scale").split(',');
        // The count is tested before indexing, so "5" or "1,2,3" gives two empty values and ends
        // in the refusal below.
        const auto low = parts.size() == 2 ? ParseDouble(parts[0].trimmed()) : std::nullopt;
        const auto high = parts.size() == 2 ? ParseDouble(parts[1].trimmed()) : std::nullopt;
        // The finite tests are needed beside the comparison: with a NaN, low >= high is false and
        // would let the range through. Equal ends are refused as well, since they leave no span to
        // spread over 0-255.
        if (!low || !high || !std::isfinite(*low) || !std::isfinite(*high) || *low >= *high) {
            PrintError("--scale needs two numbers MIN,MAX with MIN below MAX, e.g. --scale 0,4095");
            return std::nullopt;
        }
        args.scale = ValueRange{*low, *high};
    }
    if (parser.isSet("jobs")) {
        const auto jobs = ParseInteger(OptionValue(parser, "jobs"));
        // The range is checked on the long long, before the narrowing to unsigned, so a huge or
        // negative number cannot wrap into a plausible count.
        if (!jobs || *jobs < 1 || *jobs > 1024) {
            PrintError("--jobs must be a whole number from 1 to 1024");
            return std::nullopt;
        }
        args.jobs = unsigned(*jobs);
    }
    args.quiet = parser.isSet("quiet");
    // Runs with or without --title. Text that cannot be converted is refused here, before the
    // input is opened.
    const TitleConversion title = TitleFromUtf8(OptionValue(parser, "title").toStdString());
    if (!title.error.empty()) {
        PrintError("--title: " + title.error);
        return std::nullopt;
    }
    args.title = title.bytes;
    return args;
}

// The names must match the strings ReadCommonArgs asks for. An entry with a third text takes a
// value; quiet has none and is a plain flag.
QList<QCommandLineOption> SharedOptions() {
    return {
        {"bounds", "the map's edges in degrees (default: the input's extent)", "TOP,BOTTOM,LEFT,RIGHT"},
        {"source-projection", "how the rows of an input without georeferencing follow latitude (default mercator)",
         "plate-carree|mercator"},
        {"source-bounds", "the input's edges in degrees, replacing its georeferencing (default: --bounds)",
         "TOP,BOTTOM,LEFT,RIGHT"},
        {"resampling", "average, bilinear, cubic or lanczos (default: average when reducing)", "METHOD"},
        {"scale",
         "the input values that become 0 and 255 (default: bytes as they are, wider values "
         "from the input's range)",
         "MIN,MAX"},
        {"title", "the map's name", "TEXT"},
        {"jobs", "threads that render and encode tiles (default: one per core)", "N"},
        {"quiet", "no progress on stderr"},
    };
}

// Opens the input and places it: by --source-bounds, else by its own georeferencing, else
// (a plain picture) by --bounds as a Mercator picture. nullptr after printing the reason.
std::unique_ptr<MapInput> OpenInput(const CommonArgs& args) {
    // Mercator is right here whatever was asked for: a --source-projection beside --bounds has
    // already become args.placement, which is used before the fallback.
    const std::optional<PicturePlacement> fallback =
        args.bounds ? std::optional(PicturePlacement{*args.bounds, SourceProjection::Mercator}) : std::nullopt;
#if TESSELLOR_HAVE_GDAL
    // A bounded block cache keeps memory independent of the input's size.
    if (!std::getenv("GDAL_CACHEMAX")) GDALSetCacheMax64(std::int64_t(128) << 20);
    // Both placements go to Open, because only there is it known whether the raster has
    // georeferencing of its own, which ranks between them. When neither it nor a fallback exists,
    // the error text gains the options that would help.
    WriteError error;
    auto input = RasterInput::Open(LocalPath(args.input), {args.placement, fallback, args.scale}, error);
    if (input) return input;
    if (error.outcome == WriteOutcome::NoGeoreferencing)
        error.text +=
            "; give --bounds TOP,BOTTOM,LEFT,RIGHT (its edges, Mercator rows), or "
            "--source-bounds and --source-projection";
    PrintError(QStringLiteral("cannot read the picture %1: %2").arg(args.input, QString::fromStdString(error.text)));
    return nullptr;
#else
    // This build holds pixels of 8 bits a channel, so a range has nothing to act on; it is refused
    // instead of being silently ignored.
    if (args.scale) {
        PrintError(
            "--scale needs a build that reads its input through GDAL; this one reads "
            "8-bit pictures only");
        return nullptr;
    }
    // Settled before LoadPicture, so a picture that cannot be placed is refused without first
    // decoding what may be a gigabyte of pixels.
    const auto placement = args.placement ? args.placement : fallback;
    if (!placement) {
        PrintError(QStringLiteral("cannot place the picture %1: give --bounds TOP,BOTTOM,LEFT,"
                                  "RIGHT (this build reads pictures without georeferencing)%2")
                       .arg(args.input, kGdalHint));
        return nullptr;
    }
    QString text;
    auto picture = LoadPicture(args.input, text);
    if (!picture) {
        PrintError(text + kGdalHint);
        return nullptr;
    }
    // Moved, not copied: the pixel vector can be large, and a copy would hold it twice.
    return std::make_unique<PictureInput>(std::move(*picture), *placement);
#endif
}

// The map's edges: --bounds, else the input's extent.
std::optional<MapBounds> MapBoundsOf(const CommonArgs& args, const MapInput& input) {
    // Returned without a check because ReadCommonArgs has put these edges through CheckUserBounds.
    // The input's extent gets the same check below, so callers receive edges that passed it either
    // way.
    if (args.bounds) return args.bounds;
    std::string error;
    auto extent = input.Extent(error);
    if (!extent) {
        PrintError(QStringLiteral("%1: %2").arg(args.input, QString::fromStdString(error)));
        return std::nullopt;
    }
    if (const std::string problem = CheckUserBounds(*extent); !problem.empty()) {
        PrintError(QStringLiteral("%1: its extent %2, %3, %4, %5 cannot be a map's: %6")
                       .arg(args.input)
                       .arg(extent->top)
                       .arg(extent->bottom)
                       .arg(extent->left)
                       .arg(extent->right)
                       .arg(QString::fromStdString(problem)));
        return std::nullopt;
    }
    return extent;
}

// Average when a map pixel covers more than one input pixel across, else bilinear.
Resampling ResamplingFor(const CommonArgs& args, const MapInput& input, const TMapGeometry& map) {
    if (args.resampling) return *args.resampling;
    // Degrees of longitude per map pixel. A map 20 degrees wide in 8 columns has 2048 pixels
    // across, 0.009765625 degrees each.
    const double mapDegrees = (map.MapRight - map.MapLeft) / (double(map.TileCols) * kTileSide);
    // The margin of one percent keeps a map at the input's own resolution from counting as a
    // reduction through rounding. For the map of 0.009765625 degrees per pixel, an input at 0.005
    // gives Average, while one at 0.0097 stays Bilinear, as 0.0097 * 1.01 is 0.009797.
    return mapDegrees > input.DegreesPerPixel() * 1.01 ? Resampling::Average : Resampling::Bilinear;
}

// Refusals of what was asked for are usage errors; a failing disk is not.
int WriteFailed(WriteOutcome outcome, const std::string& message) {
    PrintError(message);
    // Lets a script tell a request to be changed from a run that may succeed when repeated.
    return IsRefusal(outcome) ? kExitUsage : kExitFailure;
}

void PrintWritten(const std::string& path, const MapLevelHeader& header, const WriteResult& result,
                  const std::optional<ValueRange>& scaling) {
    // The second argument is the number of colour values compared: three a pixel, and only in
    // tiles with a picture. Ten such tiles of 256 x 256 make 1,966,080.
    const double psnr = Psnr(result.squaredError, 3.0 * kTilePixels * double(result.pictureTiles));
    std::printf("%s: level %d, %d x %d tiles, %llu bytes, PSNR %.2f dB (lowest tile %.2f dB)", path.c_str(),
                header.level, header.cols, header.rows, static_cast<unsigned long long>(result.fileBytes), psnr,
                result.worstTilePsnr);
    // Widened before multiplying, so a large grid does not overflow int. A grid of 8 x 10 with 75
    // picture tiles reports 5 without picture.
    const std::int64_t without = std::int64_t(header.cols) * header.rows - result.pictureTiles;
    if (without > 0) std::printf(", %lld without picture", static_cast<long long>(without));
    if (scaling) std::printf(", values %s scaled to 0-255", ValueRangeText(*scaling).c_str());
    std::printf("\n");
    // Through a pipe stdout is buffered in blocks; flushing makes each level's line visible when
    // that level is complete, not at the end of a long run.
    std::fflush(stdout);
}

// Writes the levels (the lowest first, each to the path beside it) from the input in one pass,
// printing each as it is complete. Empty result on success, else the status to end with.
std::optional<int> WriteLevels(const std::vector<std::string>& paths, const std::vector<MapLevelHeader>& headers,
                               const CommonArgs& args, const MapInput& input, const MapBounds& extent,
                               const QuantiseOptions& quantise, std::int64_t maxFileBytes) {
    // Entry i of paths, headers and levels belongs to the same file, and the last entry is the top
    // level. There must be at least one, as front() and back() are used below.
    std::vector<PyramidLevelFile> levels;
    for (std::size_t i = 0; i < headers.size(); ++i)
        levels.push_back({paths[i], headers[i], TilesMeeting(GeometryOf(headers[i]), extent)});
    PyramidOptions options;
    options.quantise = quantise;
    options.jobs = args.jobs;
    // Only the top level is compared with the input's resolution. The reduction uses the user's
    // method when one was given, else Average.
    options.topResampling = ResamplingFor(args, input, GeometryOf(headers.back()));
    options.reduction = args.resampling.value_or(Resampling::Average);
    options.maxFileBytes = maxFileBytes;
#if TESSELLOR_HAVE_GDAL
    // A top warped by axes reads the input through pieces decoded once, and the levels below
    // read the top or the same pieces: GDAL's block cache then only hands blocks on to the
    // pieces, and needs room for those that every thread decodes at once, not for the input.
    if (!std::getenv("GDAL_CACHEMAX") && input.WarpsByAxes(GeometryOf(headers.back()), options.topResampling))
        GDALSetCacheMax64(std::max<std::int64_t>(std::int64_t(32) << 20, std::int64_t(ThreadsFor(args.jobs)) << 21));
#endif
    ProgressLine progress(args.quiet);
    // Progress runs over all levels together: grids of 1 x 1, 2 x 2 and 4 x 4 tiles count to 21.
    std::int64_t total = 0;
    for (const MapLevelHeader& header : headers) total += std::int64_t(header.cols) * header.rows;
    progress.Start(headers.size() == 1
                       ? "level " + std::to_string(headers[0].level)
                       : "levels " + std::to_string(headers.front().level) + "-" + std::to_string(headers.back().level),
                   total);
    // The second argument is ignored because Start already has the total. Both callbacks capture
    // locals by reference, so they may be called only while this function runs.
    options.progress = [&](std::int64_t done, std::int64_t) {
        progress.Update(done);
        return true;
    };
    // Level numbers, not indexes: when levels 3-5 are written, index 0 is recorded as 3.
    std::vector<int> finished;
    options.finished = [&](std::size_t level, const WriteResult& written) {
        // Ends the progress line on stderr before the result goes to stdout, so the two do not run
        // together on a terminal.
        progress.Finish();
        PrintWritten(levels[level].path.string(), headers[level], written, input.Scaling());
        finished.push_back(headers[level].level);
    };
    const PyramidResult result = WritePyramid(input, levels, options);
    // Needed when the write fails before a level is complete. After a success it follows the call
    // in the callback, so Finish must bear being called again.
    progress.Finish();
    if (result.error.empty()) return std::nullopt;
    // Clamped to the last level, so that the message can name a file even when the reported index
    // lies past the end.
    const std::size_t failed = std::min(result.failedLevel, headers.size() - 1);
    // Only a write that began a file has tiles to count; a refusal before it made none.
    std::string message = levels[failed].path.string() + ": " + result.error;
    const std::int64_t tiles = std::int64_t(headers[failed].cols) * headers[failed].rows;
    // Three endings: no file begun adds nothing; a file cut short reads like "stopped after 12 of
    // 80 tiles"; and with every tile written, the failure came when the file was to take its
    // place.
    if (result.fileBegun && result.tilesWritten < tiles)
        message += "; stopped after " + std::to_string(result.tilesWritten) + " of " + std::to_string(tiles) +
                   " tiles and removed the partial file";
    else if (result.fileBegun)
        message += "; all " + std::to_string(tiles) +
                   " tiles were written, but the file could not take its place and was removed";
    if (!finished.empty()) {
        // The message lists levels in rising order, whatever order they were completed in.
        std::sort(finished.begin(), finished.end());
        message += "; levels already finished stay:";
        // With an empty base the file name starts with the two-digit level, so level 3 gives "03".
        // Two characters suffice because pyramid levels end at 19.
        for (int level : finished) message += " " + mapformat::LevelFileName("", level).substr(0, 2);
    }
    return WriteFailed(result.outcome, message);
}

// Cheap checks come first: options, level and output are settled before the input is opened, and
// the header is checked before a tile is rendered. The helpers print their own reasons, so an
// empty result here only becomes a status.
int RunEncode(const QStringList& argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes one map level file at the input's own resolution. The map covers the input's\n"
        "extent (latitudes clipped to +-85.051129) or --bounds; an input without georeferencing\n"
        "is a Mercator picture whose edges --bounds gives. The grid is padded to whole 256 x 256\n"
        "tiles, so the map reaches past its right and bottom edges at the input's scale.\n" +
        kCoverageHelp);
    parser.addPositionalArgument("INPUT", kInputHelp);
    parser.addOptions({
        {{"o", "output"}, "the map level file to write", "OUT.dat"},
        {"level", "the level byte, 0 to 255", "N"},
        {"dither", "diffuse the quantisation error (breaks runs, larger files)"},
    });
    parser.addOptions(SharedOptions());
    if (!ParseCommandLine(parser, argv, kEncodeSynopsis)) return kExitUsage;
    const auto common = ReadCommonArgs(parser, kEncodeSynopsis);
    if (!common) return kExitUsage;
    if (!parser.isSet("output")) return Refuse("-o OUT.dat is required");
    if (!parser.isSet("level")) return Refuse("--level N is required");
    const auto level = ParseInteger(OptionValue(parser, "level"));
    if (!level || *level < 0 || *level > kMaxLevel) return Refuse("--level must be a whole number from 0 to 255");
    const QString output = OptionValue(parser, "output");
    // The input is passed along so that an output naming the same file is refused before it could
    // be replaced.
    if (!CheckOutput(output, {common->input})) return kExitUsage;

    const auto input = OpenInput(*common);
    if (!input) return kExitUsage;
    const auto bounds = MapBoundsOf(*common, *input);
    if (!bounds) return kExitUsage;
    std::string error;
    // Edges and grid come from the bounds and the input's scale. Level and title are filled in
    // afterwards, and only then does CheckHeader see the complete header.
    auto header = OwnResolutionHeader(*bounds, *input, error);
    if (!header) return Refuse(error);
    header->level = int(*level);
    header->title = common->title;
    if (const std::string problem = CheckHeader(*header); !problem.empty())
        return Refuse(QStringLiteral("%1: %2").arg(common->input, QString::fromStdString(problem)));

    std::string extentError;
    // A failing Extent is no error here: with --bounds the map's edges are known without it. The
    // bounds then stand in, and the tiles meeting the map's own area are taken as those with data.
    const MapBounds extent = input->Extent(extentError).value_or(*bounds);
    // A single file is a pyramid of one level, so both commands share the writing and the error
    // messages. A status comes back only on failure.
    if (const auto status = WriteLevels({LocalPath(output)}, {*header}, *common, *input, extent,
                                        {parser.isSet("dither")}, kMaxFileBytes))
        return *status;
    return kExitOk;
}

}  // namespace

// maxFileBytes is the limit for each level file, applied twice: to the estimate made before
// writing and again by the writer.
int RunPyramid(const QStringList& argv, std::int64_t maxFileBytes) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes the level files BASE01.dat ... of one map from an input, each level twice the\n"
        "size of the one below and the top level at about the input's resolution. The map\n"
        "covers the input's extent (latitudes clipped to +-85.051129) or --bounds. Every level is\n"
        "checked against the 2 GiB a map level file can hold before the first tile.\n" +
        kCoverageHelp);
    parser.addPositionalArgument("INPUT", kInputHelp);
    parser.addOptions({
        {{"o", "output"}, "folder and base name of the level files", "DIR/BASE"},
        {"levels", "the levels to write, within 1 to 19", "A-B"},
    });
    parser.addOptions(SharedOptions());
    if (!ParseCommandLine(parser, argv, kPyramidSynopsis)) return kExitUsage;
    const auto common = ReadCommonArgs(parser, kPyramidSynopsis);
    if (!common) return kExitUsage;
    if (!parser.isSet("output")) return Refuse("-o DIR/BASE is required");
    if (!parser.isSet("levels")) return Refuse("--levels A-B is required");

    // "1-4" splits into two parts. "3" gives one and "-1-4" gives three, so a single level or a
    // negative one fails the count before any number is parsed.
    const QStringList range = OptionValue(parser, "levels").split('-');
    const auto first = range.size() == 2 ? ParseInteger(range[0]) : std::nullopt;
    const auto last = range.size() == 2 ? ParseInteger(range[1]) : std::nullopt;
    if (!first || !last || *first < kFirstPyramidLevel || *last > kLastPyramidLevel || *first > *last)
        return Refuse("--levels must be A-B with 1 <= A <= B <= 19, e.g. --levels 1-4");
    // Matters only with --source-bounds: a placement made from --bounds has the same edges and
    // passes.
    if (common->placement && common->bounds) {
        const MapBounds& map = *common->bounds;
        const MapBounds& pic = common->placement->bounds;
        // Allows for edges rounded in their last decimals: a map top of 60 passes over a picture
        // top of 59.9999995, but not over 59.99.
        constexpr double kSlack = 1e-6;  // a micro-degree
        if (map.top > pic.top + kSlack || map.bottom < pic.bottom - kSlack || map.left < pic.left - kSlack ||
            map.right > pic.right + kSlack)
            return Refuse("the map's --bounds must lie inside the picture's --source-bounds");
    }

    // Every level file is checked before the first is written.
    const std::string base = LocalPath(OptionValue(parser, "output"));
    // A base of maps/alps with levels 1-4 checks maps/alps01.dat to maps/alps04.dat. ArgumentText
    // turns the bytes back into the form CheckOutput takes, so names that are not UTF-8 survive.
    for (int level = int(*first); level <= int(*last); ++level)
        if (!CheckOutput(ArgumentText(mapformat::LevelFileName(base, level)), {common->input})) return kExitUsage;

    const auto input = OpenInput(*common);
    if (!input) return kExitUsage;
    const auto map = MapBoundsOf(*common, *input);
    if (!map) return kExitUsage;
    // The plan needs only the input's scale and the map's edges, so levels that do not fit them
    // are refused before any pixel work.
    const PyramidPlan plan = PlanPyramid(input->DegreesPerPixel(), *map, int(*first), int(*last));
    if (!plan.error.empty()) return Refuse(plan.error);

    std::string extentError;
    const MapBounds extent = input->Extent(extentError).value_or(*map);
    std::vector<MapLevelHeader> headers;
    std::vector<std::string> paths;
    // Keeps the plan's order in both vectors, as WriteLevels takes the last header for the top
    // level.
    for (const PyramidLevel& level : plan.levels) {
        paths.push_back(mapformat::LevelFileName(base, level.level));
        // The levels share edges and title and differ in grid and number. Dereferencing
        // MicroDegrees relies on the edges having passed CheckUserBounds, which MapBoundsOf
        // ensures on both of its paths.
        headers.push_back({level.cols, level.rows, *MicroDegrees(map->top), *MicroDegrees(map->bottom),
                           *MicroDegrees(map->left), *MicroDegrees(map->right), level.level, common->title});
        // A level too large for a file is refused before any level is written.
        if (const std::string problem = CheckFitsInFile(level.level, level.cols, level.rows,
                                                        TilesMeeting(GeometryOf(headers.back()), extent), maxFileBytes);
            !problem.empty())
            return Refuse(problem);
    }
    // The empty braces leave the quantising options at their defaults; unlike encode, this command
    // offers no --dither.
    if (const auto status = WriteLevels(paths, headers, *common, *input, extent, {}, maxFileBytes)) return *status;
    return kExitOk;
}

namespace {

// Constructed before main runs, which is how the commands become known without a central list
// naming them here.
const CliCommandRegistrar kEncode({"encode", kEncodeSynopsis, RunEncode});
// The lambda supplies the one-argument form: a default argument is not part of a function's type,
// so RunPyramid itself would not fit where RunEncode does.
const CliCommandRegistrar kPyramid({"pyramid", kPyramidSynopsis,
                                    [](const QStringList& args) { return RunPyramid(args); }});

}  // namespace
