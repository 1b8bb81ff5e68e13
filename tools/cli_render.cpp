// tessellor-cli render: paints a canvas view through the canvas's own paint routine into a
// memory bitmap that stands in for the screen, and writes it as PNG or raw pixels.
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mapcanvas/map_paint.h"
#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_binding.h"
#include "mapserver/map_server.h"
#include "tools/cli_common.h"
#include "tools/cli_registry.h"
#include "tools/png_output.h"

namespace {

const std::string kSynopsis =
    "render (FILE | --idle) --origin X,Y --size W,H [--overlay] [--decimal] [--repeat N] (-o OUT.png | --raw OUT)";

// Larger views are refused rather than allocated.
constexpr long long kMaxSide = 16384;
constexpr long long kMaxRepeat = 1000000;

// Filled and checked by RunRender before anything is painted: the sides lie between 0 and
// kMaxSide, and exactly one of png and raw is not empty.
struct RenderOptions {
    QString file;  // empty with --idle
    TPoint origin;
    std::int32_t width = 0, height = 0;
    bool overlay = false;
    bool decimal = false;
    long long repeat = 1;  // paints of the view, the tile cache kept between them
    QString png, raw;
};

// "A,B" as two 32-bit integers.
bool ParsePair(const QString& text, long long low, long long high, std::int32_t& a, std::int32_t& b) {
    // The outputs are written only when both numbers are present and in range, so a refused text
    // leaves the caller's values as they were. "7, 8" passes thanks to the trimming; "7" and
    // "7,8,9" do not have two parts. The limits must themselves fit 32 bits for the casts to keep
    // the values.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2) return false;
    const auto first = ParseInteger(parts[0].trimmed()), second = ParseInteger(parts[1].trimmed());
    if (!first || !second || *first < low || *first > high || *second < low || *second > high) return false;
    a = std::int32_t(*first);
    b = std::int32_t(*second);
    return true;
}

// The pixels the paint left on the stand-in screen, top row first.
std::vector<std::uint32_t> PaintView(const RenderOptions& options) {
    // The sides are widened before they are multiplied, and the buffer starts out as zeros.
    std::vector<std::uint32_t> pixels(std::size_t(options.width) * std::size_t(options.height), 0);
    if (pixels.empty()) return pixels;  // a canvas without area paints nothing
    // Painting needs a device context with a bitmap selected into it; from then on what
    // PaintMapView draws to the screen handle lands in the surface.
    const HDC screen = CreateCompatibleDC(0);
    const HBITMAP surface = CreateCompatibleBitmap(screen, options.width, options.height);
    SelectObject(screen, surface);
    // Each round paints the same view over the one before; only what the last leaves is read back.
    for (long long paint = 0; paint < options.repeat; ++paint)
        MapCanvas::PaintMapView(screen, options.origin, options.width, options.height, options.overlay, false);
    // The largest view takes 16384 * 16384 * 4 = 1073741824 bytes, which still fits a 32-bit long.
    // A higher kMaxSide would have to respect that.
    GetBitmapBits(surface, long(pixels.size() * 4), pixels.data());
    // The context goes first, because GDI does not delete a bitmap that is still selected into
    // one.
    DeleteDC(screen);
    DeleteObject(surface);
    return pixels;
}

// The painted view as an opaque picture.
QImage ViewImage(const RenderOptions& options, const std::vector<std::uint32_t>& pixels) {
    // Needs a view of at least 1 x 1, since a QImage without area has no scan lines; RunRender
    // refuses a PNG of any smaller size.
    QImage image(options.width, options.height, QImage::Format_RGB32);
    for (int row = 0; row < options.height; ++row) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(row));
        // The top byte is set to 0xFF because Format_RGB32 expects it there: 0x00123456 is stored
        // as 0xFF123456.
        for (int col = 0; col < options.width; ++col)
            line[col] = pixels[std::size_t(row) * std::size_t(options.width) + std::size_t(col)] | 0xFF000000u;
    }
    return image;
}

// All options are checked before the canvas or the map reader is started, so a usage error leaves
// both untouched.
int RunRender(const QStringList& args) {
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("idle"), QStringLiteral("Paint the idle binding's placeholder tiles.")});
    parser.addOption(
        {QStringLiteral("origin"), QStringLiteral("Map pixel at the top-left client pixel."), QStringLiteral("X,Y")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Client width and height."), QStringLiteral("W,H")});
    parser.addOption({QStringLiteral("overlay"), QStringLiteral("Frame and caption every tile.")});
    parser.addOption({QStringLiteral("decimal"), QStringLiteral("Captions in decimal degrees.")});
    parser.addOption({QStringLiteral("repeat"),
                      QStringLiteral("Paint the view N times, keeping the tile cache as the window does, and write "
                                     "the last paint (default 1)."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("o"), QStringLiteral("PNG file to write."), QStringLiteral("OUT.png")});
    parser.addOption({QStringLiteral("raw"), QStringLiteral("Raw 32-bit pixels to write."), QStringLiteral("OUT")});
    if (!ParseCommandLine(parser, args, kSynopsis)) return kExitUsage;

    RenderOptions options;
    const QStringList files = Positionals(parser);
    const bool idle = parser.isSet(QStringLiteral("idle"));
    // The first test is true in two cases: --idle together with a file, and neither of them. The
    // second refuses more than one file.
    if (idle == !files.isEmpty() || files.size() > 1)
        return UsageError(QStringLiteral("give either one FILE or --idle"), kSynopsis);
    if (!idle) options.file = files.first();
    if (!parser.isSet(QStringLiteral("origin")) || !ParsePair(OptionValue(parser, QStringLiteral("origin")), INT32_MIN,
                                                              INT32_MAX, options.origin.X, options.origin.Y))
        return UsageError(QStringLiteral("--origin needs X,Y as whole numbers"), kSynopsis);
    if (!parser.isSet(QStringLiteral("size")) ||
        !ParsePair(OptionValue(parser, QStringLiteral("size")), 0, kMaxSide, options.width, options.height))
        return UsageError(QStringLiteral("--size needs W,H from 0 to %1").arg(kMaxSide), kSynopsis);
    if (parser.isSet(QStringLiteral("repeat"))) {
        const auto repeat = ParseInteger(OptionValue(parser, QStringLiteral("repeat")).trimmed());
        if (!repeat || *repeat < 1 || *repeat > kMaxRepeat)
            return UsageError(QStringLiteral("--repeat needs a whole number from 1 to %1").arg(kMaxRepeat), kSynopsis);
        options.repeat = *repeat;
    }
    options.overlay = parser.isSet(QStringLiteral("overlay"));
    options.decimal = parser.isSet(QStringLiteral("decimal"));
    options.png = OptionValue(parser, QStringLiteral("o"));
    options.raw = OptionValue(parser, QStringLiteral("raw"));
    // Equal emptiness means both outputs or neither. An option given with an empty value counts as
    // missing.
    if (options.png.isEmpty() == options.raw.isEmpty())
        return UsageError(QStringLiteral("give either -o OUT.png or --raw OUT"), kSynopsis);
    // Only the PNG is refused here; raw output of a view with a side of 0 is allowed and goes
    // through PaintView's early return.
    if (!options.png.isEmpty() && (options.width == 0 || options.height == 0))
        return UsageError(QStringLiteral("a PNG needs a size of at least 1 x 1"), kSynopsis);
    const QStringList inputs = idle ? QStringList{} : QStringList{options.file};
    // Just one of the two paths is filled at this point, so the choice picks the output really
    // wanted. With --idle there is no input to hand along.
    if (!CheckOutput(options.raw.isEmpty() ? options.png : options.raw, inputs)) return kExitUsage;
    // The canvas keeps its origin at 0 or more.
    options.origin = {std::max(options.origin.X, 0), std::max(options.origin.Y, 0)};

    // With --idle only the canvas is set up, and it paints through the binding it has by itself.
    // For a file, the map has to be open before the map binding is installed and the view painted;
    // the caption form is likewise set only then.
    MapCanvas::Initialize();
    if (!idle) {
        MapServer::Initialize();
        if (!MapServer::OpenMapFile(LocalPath(options.file))) {
            PrintError(QStringLiteral("cannot open map file '%1'").arg(options.file));
            return kExitFailure;
        }
        MapServer::InstallMapBinding();
        MapServer::DecimalCaptions = options.decimal;
    }

    const std::vector<std::uint32_t> pixels = PaintView(options);
    // The pixels are a copy of their own by now, so the map can be closed before the picture is
    // encoded and written.
    if (!idle) MapCanvas::CloseMapProc();

    const bool written = options.raw.isEmpty() ? WriteOutput(options.png, PngBytes(ViewImage(options, pixels)))
                                               : WriteOutput(options.raw, RawBytes(pixels));
    return written ? kExitOk : kExitFailure;
}

// Has to follow kSynopsis, which it copies while the program's statics are being built.
const CliCommandRegistrar kRender({"render", kSynopsis, RunRender});

}  // namespace
