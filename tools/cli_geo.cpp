// tessellor-cli geo, pixel and format: the projection and the coordinate texts of a map.
#include <QCommandLineParser>
#include <QJsonObject>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "geo/coordinate_text.h"
#include "geo/projection.h"
#include "mapserver/map_server.h"
#include "mapserver/open_map.h"
#include "tools/cli_common.h"
#include "tools/cli_registry.h"

namespace {

// Answers three small questions on stdout: the position of a map pixel, the pixel of a position,
// and the text form of one coordinate. geo and pixel share a path: parse, check the numbers, open
// the map in MapServer, take its geometry, convert. OpenMapGeometry takes no argument and reads
// the map that MapServer has open, so OpenMap has to succeed before it is called. format touches
// no map file at all.
const std::string kGeoSynopsis = "geo FILE X Y [--json]";
const std::string kPixelSynopsis = "pixel FILE LAT LON [--json]";
const std::string kFormatSynopsis = "format lat|lon VALUE [--decimal]";

void PrintLine(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
}

QString Text(const std::string& cp1252) {
    return FromCp1252(cp1252);
}

// Opens the map; on failure says so and gives the exit status.
bool OpenMap(const QString& file) {
    // LocalPath restores the bytes the argument was given as, so a name that is not UTF-8 still
    // opens.
    if (MapServer::OpenMapFile(LocalPath(file))) return true;
    PrintError(QStringLiteral("cannot open map file '%1'").arg(file));
    return false;
}

// Parses the file and two positional values; null on a usage error (already reported).
struct Arguments {
    QString file, first, second;
    bool json = false;
};

// Both map commands take exactly three positionals; names is only the text for the last two in the
// usage message. The values stay text here because geo reads them as integers and pixel as
// doubles.
std::optional<Arguments> ParseMapArguments(const QStringList& args, const std::string& synopsis, const char* names) {
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("json"), QStringLiteral("One line of JSON.")});
    if (!ParseCommandLine(parser, args, synopsis)) return std::nullopt;
    const QStringList values = Positionals(parser);
    if (values.size() != 3) {
        UsageError(QStringLiteral("expected FILE %1").arg(QLatin1String(names)), synopsis);
        return std::nullopt;
    }
    return Arguments{values[0], values[1], values[2], parser.isSet(QStringLiteral("json"))};
}

int RunGeo(const QStringList& args) {
    const auto parsed = ParseMapArguments(args, kGeoSynopsis, "X Y");
    if (!parsed) return kExitUsage;
    const auto x = ParseInt32(parsed->first), y = ParseInt32(parsed->second);
    if (!x || !y) return UsageError(QStringLiteral("X and Y must be 32-bit integers"), kGeoSynopsis);
    if (!OpenMap(parsed->file)) return kExitFailure;

    TGeoPoint geo;
    TPoint back;
    try {
        const TMapGeometry map = OpenMapGeometry();
        geo = PixelToGeo(map, {*x, *y});
        // Converts the result back with the same geometry, so the output shows whether the round
        // trip returns to X and Y.
        back = GeoToPixel(map, geo);
    } catch (const FloatingPointError& error) {
        // Floating-point errors of the projection arrive as exceptions and end with a status of
        // their own, so a script can tell them from a map that does not open.
        PrintError(QString::fromLatin1(error.what()));
        return kExitFloatingPoint;
    }
    MapServer::CloseMapFile();

    // PixelToGeo never yields -0.0 (a zero sinh is +0, and the bounds are never -0), so the
    // JSON number "0" reads back as the same double.
    const QString latText = Text(LatToText(false, geo.Lat)), lonText = Text(LonToText(false, geo.Lon));
    const QString latDecimal = Text(LatToText(true, geo.Lat)), lonDecimal = Text(LonToText(true, geo.Lon));
    if (parsed->json) {
        PrintJson(QJsonObject{{"lat", geo.Lat},
                              {"lon", geo.Lon},
                              {"lat_text", latText},
                              {"lon_text", lonText},
                              {"lat_decimal", latDecimal},
                              {"lon_decimal", lonDecimal},
                              {"x", back.X},
                              {"y", back.Y}});
    } else {
        // 17 significant digits are enough for any finite double to read back unchanged; 0.1 is
        // shown as 0.10000000000000001.
        PrintLine(QStringLiteral("lat %1  %2  %3").arg(geo.Lat, 0, 'g', 17).arg(latText, latDecimal));
        PrintLine(QStringLiteral("lon %1  %2  %3").arg(geo.Lon, 0, 'g', 17).arg(lonText, lonDecimal));
        PrintLine(QStringLiteral("back to pixel %1, %2").arg(back.X).arg(back.Y));
    }
    return kExitOk;
}

int RunPixel(const QStringList& args) {
    const auto parsed = ParseMapArguments(args, kPixelSynopsis, "LAT LON");
    if (!parsed) return kExitUsage;
    const auto lat = ParseDouble(parsed->first), lon = ParseDouble(parsed->second);
    if (!lat || !lon) return UsageError(QStringLiteral("LAT and LON must be numbers"), kPixelSynopsis);
    // Written as a negated <= so that NaN is refused too: comparing NaN gives false, which the !
    // turns into true, where a plain > 90 would let it pass.
    if (!(std::fabs(*lat) <= 90.0))
        return UsageError(QStringLiteral("LAT must lie between -90 and 90 degrees"), kPixelSynopsis);
    if (!OpenMap(parsed->file)) return kExitFailure;

    TPoint pixel;
    try {
        pixel = GeoToPixel(OpenMapGeometry(), {*lat, *lon});
    } catch (const FloatingPointError& error) {
        PrintError(QString::fromLatin1(error.what()));
        return kExitFloatingPoint;
    }
    MapServer::CloseMapFile();

    if (parsed->json)
        PrintJson(QJsonObject{{"x", pixel.X}, {"y", pixel.Y}});
    else
        PrintLine(QStringLiteral("pixel %1, %2").arg(pixel.X).arg(pixel.Y));
    return kExitOk;
}

int RunFormat(const QStringList& args) {
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("decimal"), QStringLiteral("Decimal degrees.")});
    if (!ParseCommandLine(parser, args, kFormatSynopsis)) return kExitUsage;
    const QStringList values = Positionals(parser);
    // The count is tested first, so values[0] is read only when it exists.
    if (values.size() != 2 || (values[0] != QLatin1String("lat") && values[0] != QLatin1String("lon")))
        return UsageError(QStringLiteral("expected lat or lon and a VALUE"), kFormatSynopsis);
    const auto value = ParseDouble(values[1]);
    if (!value) return UsageError(QStringLiteral("VALUE must be a number"), kFormatSynopsis);

    const bool decimal = parser.isSet(QStringLiteral("decimal"));
    PrintLine(Text(values[0] == QLatin1String("lat") ? LatToText(decimal, *value) : LonToText(decimal, *value)));
    return kExitOk;
}

// Each synopsis is defined above its registrar, and statics of one source file are constructed in
// that order, so the text is ready here.
const CliCommandRegistrar kGeo({"geo", kGeoSynopsis, RunGeo});
const CliCommandRegistrar kPixel({"pixel", kPixelSynopsis, RunPixel});
const CliCommandRegistrar kFormat({"format", kFormatSynopsis, RunFormat});

}  // namespace
