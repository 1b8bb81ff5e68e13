// tessellor-cli encode and pyramid: map level files from pictures.
#include <QCommandLineParser>
#include <QImage>
#include <QImageReader>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "mapwriter/map_writer.h"
#include "mapwriter/pyramid_plan.h"
#include "mapwriter/tile_renderer.h"
#include "mapwriter/title_text.h"
#include "tools/cli_common.h"
#include "tools/cli_registry.h"

namespace {

using namespace mapwriter;

const std::string kEncodeSynopsis =
    "encode IMAGE -o OUT.dat --bounds TOP,BOTTOM,LEFT,RIGHT --level N [--title TEXT] [--dither]";
const std::string kPyramidSynopsis =
    "pyramid IMAGE --bounds TOP,BOTTOM,LEFT,RIGHT --levels A-B -o DIR/BASE "
    "[--source-projection plate-carree|mercator] [--source-bounds TOP,BOTTOM,LEFT,RIGHT] [--title "
    "TEXT]";

constexpr int kMaxPictureMegabytes = 1024;

int Refuse(const QString& message) {
    PrintError(message);
    return kExitUsage;
}

std::optional<MapBounds> ParseBounds(const QString& text) {
    const QStringList parts = text.split(',');
    if (parts.size() != 4) return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = ParseDouble(parts[i].trimmed());
        if (!value || !std::isfinite(*value)) return std::nullopt;
        values[i] = *value;
    }
    return MapBounds{values[0], values[1], values[2], values[3]};
}

// The picture as 0x00RRGGBB pixels; an error text when Qt cannot read it.
std::optional<Picture> LoadPicture(const QString& path, QString& error) {
    // Scans are often larger than Qt's default decoding limit; a gigabyte of pixels is still
    // far from what a map level file can hold.
    QImageReader::setAllocationLimit(kMaxPictureMegabytes);
    const std::unique_ptr<QFile> file = OpenInputFile(path);
    if (!file) {
        error = QStringLiteral("cannot read the picture %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    QImageReader reader(file.get());
    const QSize declared = reader.size();
    const double megabytes = double(declared.width()) * declared.height() * 4 / (1024 * 1024);
    if (declared.isValid() && reader.allocationLimit() > 0 &&
        megabytes > reader.allocationLimit()) {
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
    image = image.convertToFormat(QImage::Format_RGB32);
    Picture picture{image.width(), image.height(), {}};
    picture.pixels.reserve(std::size_t(picture.width) * std::size_t(picture.height));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) picture.pixels.push_back(line[x] & 0x00FFFFFFu);
    }
    return picture;
}

// Options shared by both commands, read and checked; std::nullopt after printing the reason.
struct CommonArgs {
    QString image;
    MapBounds bounds;
    std::string title;
};

std::optional<CommonArgs> ReadCommonArgs(const QCommandLineParser& parser,
                                         const std::string& synopsis) {
    const QStringList positionals = Positionals(parser);
    if (positionals.size() != 1) {
        PrintError(
            QStringLiteral("expected one picture, got %1 arguments").arg(positionals.size()));
        std::fprintf(stderr, "usage: tessellor-cli %s\n", synopsis.c_str());
        return std::nullopt;
    }
    CommonArgs args{positionals.first(), {}, {}};
    if (!parser.isSet("bounds")) {
        PrintError("--bounds TOP,BOTTOM,LEFT,RIGHT is required");
        return std::nullopt;
    }
    const auto bounds = ParseBounds(OptionValue(parser, "bounds"));
    if (!bounds) {
        PrintError(
            "--bounds needs four numbers TOP,BOTTOM,LEFT,RIGHT in degrees, e.g. "
            "--bounds=60,40,-10,30");
        return std::nullopt;
    }
    if (const std::string problem = CheckUserBounds(*bounds); !problem.empty()) {
        PrintError(QStringLiteral("--bounds: %1").arg(QString::fromStdString(problem)));
        return std::nullopt;
    }
    args.bounds = *bounds;
    const TitleConversion title = TitleFromUtf8(OptionValue(parser, "title").toStdString());
    if (!title.error.empty()) {
        PrintError(QStringLiteral("--title: %1").arg(QString::fromStdString(title.error)));
        return std::nullopt;
    }
    args.title = title.bytes;
    return args;
}

// Refusals of what was asked for are usage errors; a failing disk is not.
int WriteFailed(const WriteResult& result) {
    PrintError(result.error);
    const bool asked = result.failure == WriteFailure::BadHeader ||
                       result.failure == WriteFailure::BadOutput ||
                       result.failure == WriteFailure::CannotCreate ||
                       result.failure == WriteFailure::TooLarge;
    return asked ? kExitUsage : kExitFailure;
}

void PrintWritten(const std::string& path, const MapLevelHeader& header,
                  const WriteResult& result) {
    const double psnr =
        Psnr(result.squaredError, 3.0 * kTilePixels * double(header.cols) * header.rows);
    std::printf("%s: level %d, %d x %d tiles, %llu bytes, PSNR %.2f dB (lowest tile %.2f dB)\n",
                path.c_str(), header.level, header.cols, header.rows,
                static_cast<unsigned long long>(result.fileBytes), psnr, result.worstTilePsnr);
    std::fflush(stdout);
}

// The picture covers the bounds; padding it to whole tiles extends the map right and down
// at the picture's own scale, so every picture pixel keeps its coordinates.
std::optional<MapLevelHeader> PaddedHeader(const MapBounds& bounds, std::int32_t width,
                                           std::int32_t height, QString& error) {
    MapLevelHeader header;
    header.cols = (width + kTileSize - 1) / kTileSize;
    header.rows = (height + kTileSize - 1) / kTileSize;
    const long double widthScale = static_cast<long double>(header.cols) * kTileSize / width;
    const long double heightScale = static_cast<long double>(header.rows) * kTileSize / height;
    const long double right =
        bounds.left + (static_cast<long double>(bounds.right) - bounds.left) * widthScale;
    const long double yTop = MercatorY(bounds.top), yBottom = MercatorY(bounds.bottom);
    const long double yPadded = yTop - (yTop - yBottom) * heightScale;
    const long double bottom =
        std::atan(std::sinh(yPadded)) * (180.0L / std::numbers::pi_v<long double>);
    const auto top = MicroDegrees(bounds.top), left = MicroDegrees(bounds.left);
    const auto paddedRight = MicroDegrees(double(right)),
               paddedBottom = MicroDegrees(double(bottom));
    if (!paddedRight || !paddedBottom) {
        error =
            "the picture is too small for its bounds: padding it to whole tiles leaves the "
            "coordinate range";
        return std::nullopt;
    }
    header.top = *top, header.left = *left, header.right = *paddedRight,
    header.bottom = *paddedBottom;
    return header;
}

int RunEncode(const QStringList& argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes a map level file from a picture whose rows are linear in the Mercator ordinate.\n"
        "The picture is padded with black to whole 256 x 256 tiles; the map then reaches past its\n"
        "right and bottom edges at the picture's own scale, so every picture pixel keeps its\n"
        "coordinates.");
    parser.addPositionalArgument("IMAGE", "a picture Qt reads (PNG, JPEG, BMP, ...)");
    parser.addOptions({
        {{"o", "output"}, "the map level file to write", "OUT.dat"},
        {"bounds", "the picture's edges in degrees", "TOP,BOTTOM,LEFT,RIGHT"},
        {"level", "the level byte, 0 to 255", "N"},
        {"title", "the map's name", "TEXT"},
        {"dither", "diffuse the quantisation error (breaks runs, larger files)"},
    });
    if (!ParseCommandLine(parser, argv, kEncodeSynopsis)) return kExitUsage;
    const auto common = ReadCommonArgs(parser, kEncodeSynopsis);
    if (!common) return kExitUsage;
    if (!parser.isSet("output")) return Refuse("-o OUT.dat is required");
    if (!parser.isSet("level")) return Refuse("--level N is required");
    const auto level = ParseInteger(OptionValue(parser, "level"));
    if (!level || *level < 0 || *level > kMaxLevel)
        return Refuse("--level must be a whole number from 0 to 255");

    // The grid is checked against the size the picture declares before it is decoded, so a
    // picture too large for a map level file is refused without reading its pixels.
    QString error;
    const auto headerFor = [&](std::int32_t width,
                               std::int32_t height) -> std::optional<MapLevelHeader> {
        auto header = PaddedHeader(common->bounds, width, height, error);
        if (!header) return std::nullopt;
        header->level = int(*level);
        header->title = common->title;
        if (const std::string problem = CheckHeader(*header); !problem.empty()) {
            error = QStringLiteral("%1: %2").arg(common->image, QString::fromStdString(problem));
            return std::nullopt;
        }
        return header;
    };
    const QString output = OptionValue(parser, "output");
    if (!CheckOutput(output, {common->image})) return kExitUsage;
    if (const std::unique_ptr<QFile> file = OpenInputFile(common->image))
        if (const QSize declared = QImageReader(file.get()).size(); declared.isValid() && !declared.isEmpty())
            if (!headerFor(declared.width(), declared.height())) return Refuse(error);
    const auto picture = LoadPicture(common->image, error);
    if (!picture) return Refuse(error);
    const auto header = headerFor(picture->width, picture->height);
    if (!header) return Refuse(error);

    const TileSource source = [&](std::int32_t col, std::int32_t row,
                                  std::span<std::uint32_t> pixels) {
        // Pixels beyond the picture stay black.
        for (int y = 0; y < kTileSize; ++y) {
            const int py = row * kTileSize + y;
            if (py >= picture->height) break;
            for (int x = 0; x < kTileSize; ++x) {
                const int px = col * kTileSize + x;
                if (px >= picture->width) break;
                pixels[std::size_t(y * kTileSize + x)] =
                    picture
                        ->pixels[std::size_t(py) * std::size_t(picture->width) + std::size_t(px)];
            }
        }
    };
    const std::string out = LocalPath(output);
    const WriteResult result = WriteMapLevelFile(out, *header, source, {parser.isSet("dither")});
    if (!result.error.empty()) {
        return WriteFailed(result);
    }
    PrintWritten(out, *header, result);
    return kExitOk;
}

int RunPyramid(const QStringList& argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes the level files BASE01.dat ... of one map from a picture, each level twice the\n"
        "size of the one below and the top level at about the picture's resolution.");
    parser.addPositionalArgument("IMAGE", "a picture Qt reads (PNG, JPEG, BMP, ...)");
    parser.addOptions({
        {{"o", "output"}, "folder and base name of the level files", "DIR/BASE"},
        {"bounds", "the map's edges in degrees", "TOP,BOTTOM,LEFT,RIGHT"},
        {"levels", "the levels to write, within 1 to 19", "A-B"},
        {"source-projection", "how the picture's rows follow latitude (default mercator)",
         "plate-carree|mercator"},
        {"source-bounds", "the picture's edges in degrees (default: the map's)",
         "TOP,BOTTOM,LEFT,RIGHT"},
        {"title", "the map's name", "TEXT"},
    });
    if (!ParseCommandLine(parser, argv, kPyramidSynopsis)) return kExitUsage;
    const auto common = ReadCommonArgs(parser, kPyramidSynopsis);
    if (!common) return kExitUsage;
    if (!parser.isSet("output")) return Refuse("-o DIR/BASE is required");
    if (!parser.isSet("levels")) return Refuse("--levels A-B is required");

    const QStringList range = OptionValue(parser, "levels").split('-');
    const auto first = range.size() == 2 ? ParseInteger(range[0]) : std::nullopt;
    const auto last = range.size() == 2 ? ParseInteger(range[1]) : std::nullopt;
    if (!first || !last || *first < kFirstPyramidLevel || *last > kLastPyramidLevel ||
        *first > *last)
        return Refuse("--levels must be A-B with 1 <= A <= B <= 19, e.g. --levels 1-4");

    PicturePlacement placement{common->bounds, SourceProjection::Mercator};
    const QString projection = OptionValue(parser, "source-projection");
    if (projection == "plate-carree")
        placement.projection = SourceProjection::PlateCarree;
    else if (parser.isSet("source-projection") && projection != "mercator")
        return Refuse("--source-projection must be plate-carree or mercator");
    if (parser.isSet("source-bounds")) {
        const auto bounds = ParseBounds(OptionValue(parser, "source-bounds"));
        if (!bounds)
            return Refuse("--source-bounds needs four numbers TOP,BOTTOM,LEFT,RIGHT in degrees");
        placement.bounds = *bounds;
    }
    if (const std::string problem = CheckPlacement(placement); !problem.empty())
        return Refuse(QString::fromStdString(problem));
    const MapBounds& map = common->bounds;
    const MapBounds& pic = placement.bounds;
    constexpr double kSlack = 1e-6;  // a micro-degree
    if (map.top > pic.top + kSlack || map.bottom < pic.bottom - kSlack ||
        map.left < pic.left - kSlack || map.right > pic.right + kSlack)
        return Refuse("the map's --bounds must lie inside the picture's --source-bounds");

    // Every level file is checked before the first is written.
    const std::string base = LocalPath(OptionValue(parser, "output"));
    for (int level = int(*first); level <= int(*last); ++level)
        if (!CheckOutput(ArgumentText(LevelFileName(base, level)), {common->image})) return kExitUsage;

    QString error;
    const auto picture = LoadPicture(common->image, error);
    if (!picture) return Refuse(error);
    const PyramidPlan plan = PlanPyramid(picture->width, placement, map, int(*first), int(*last));
    if (!plan.error.empty()) return Refuse(QString::fromStdString(plan.error));

    for (const PyramidLevel& level : plan.levels) {
        MapLevelHeader header{level.cols,
                              level.rows,
                              *MicroDegrees(map.top),
                              *MicroDegrees(map.bottom),
                              *MicroDegrees(map.left),
                              *MicroDegrees(map.right),
                              level.level,
                              common->title};
        const TileRenderer renderer(*picture, placement, GeometryOf(header));
        const TileSource source = [&](std::int32_t col, std::int32_t row,
                                      std::span<std::uint32_t> pixels) {
            renderer.Render(col, row, pixels);
        };
        const std::string out = LevelFileName(base, level.level);
        const WriteResult result = WriteMapLevelFile(out, header, source);
        if (!result.error.empty()) {
            return WriteFailed(result);
        }
        PrintWritten(out, header, result);
    }
    return kExitOk;
}

const CliCommandRegistrar kEncode({"encode", kEncodeSynopsis, RunEncode});
const CliCommandRegistrar kPyramid({"pyramid", kPyramidSynopsis, RunPyramid});

}  // namespace
