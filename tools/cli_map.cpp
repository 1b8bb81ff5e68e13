// tessellor-cli info, tile and validate: the map reader and tile decoder from the command line.
#include <QCommandLineParser>
#include <QImage>
#include <QJsonObject>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "mapcheck/map_check.h"
#include "mapserver/map_file.h"
#include "platform/gdi_objects.h"
#include "tools/cli_common.h"
#include "tools/cli_registry.h"
#include "tools/png_output.h"

namespace {

using mapformat::MapOutcome;

const std::string kInfoSynopsis = "info FILE [--json]";
const std::string kTileSynopsis = "tile FILE COL ROW (-o OUT.png | --raw OUT) [--json]";
const std::string kValidateSynopsis = "validate FILE... [--all]";

QString Describe(MapOutcome outcome) {
    return QString::fromLatin1(mapformat::OutcomeText(outcome));
}

// Opens the map through the reader; on failure prints the file and the reason.
bool OpenMap(const QString& file) {
    MapOutcome reason = MapOutcome::Ok;
    if (MapServer::OpenMapFileWithReason(LocalPath(file), reason)) return true;
    PrintError(QStringLiteral("%1: %2").arg(file, Describe(reason)));
    return false;
}

// Closes the map however the command ends.
struct MapCloser {
    // Runs on each return after the object is made, including the one after a failed open, so
    // CloseMapFile is also called when no map is open.
    ~MapCloser() { MapServer::CloseMapFile(); }
};

// Arguments are settled before the map is touched, so a usage error ends with status 2 and no file
// is opened. The values printed are the reader's globals, which OpenMap fills; they have to be
// read while the closer is still in scope.
int RunInfo(const QStringList& args) {
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("json"), QStringLiteral("One line of JSON.")});
    if (!ParseCommandLine(parser, args, kInfoSynopsis)) return kExitUsage;
    const QStringList files = Positionals(parser);
    if (files.size() != 1) return UsageError(QStringLiteral("expected one FILE"), kInfoSynopsis);

    // Declared ahead of OpenMap so that its destructor outlasts the last read of the map's globals
    // below.
    const MapCloser closer;
    if (!OpenMap(files[0])) return kExitFailure;
    using namespace MapServer;
    if (parser.isSet(QStringLiteral("json"))) {
        PrintJson({{"tile_cols", TileCols},
                   {"tile_rows", TileRows},
                   {"map_level", MapLevel},
                   {"file_size", qint64(MapFileSize)},
                   {"map_top", MapTop},
                   {"map_bottom", MapBottom},
                   {"map_left", MapLeft},
                   {"map_right", MapRight},
                   {"map_title", FromCp1252(MapTitle)}});
    } else {
        // The title is stored as Windows-1252 and printed as UTF-8. The temporary byte array lives
        // until the printf statement ends, so its pointer may be passed here but not kept.
        std::printf("title:   %s\n", FromCp1252(MapTitle).toUtf8().constData());
        std::printf("level:   %d\n", MapLevel);
        std::printf("tiles:   %d x %d\n", TileCols, TileRows);
        // Seventeen significant digits are enough to read a double back to the same value; the
        // price is that 0.1 shows as 0.10000000000000001.
        std::printf("top:     %.17g\nbottom:  %.17g\nleft:    %.17g\nright:   %.17g\n", MapTop, MapBottom, MapLeft,
                    MapRight);
        // The cast makes the argument match %lld whatever integer type the reader uses for the
        // size.
        std::printf("size:    %lld bytes\n", static_cast<long long>(MapFileSize));
    }
    return kExitOk;
}

// The tile's 0x00RRGGBB pixels as an RGB picture.
QImage TileImage(const std::vector<std::uint32_t>& pixels) {
    // Format_RGB888 keeps three bytes a pixel in the order red, green, blue. The caller must pass
    // at least kTileSide * kTileSide pixels, as the loops read that many without a check.
    QImage image(mapformat::kTileSide, mapformat::kTileSide, QImage::Format_RGB888);
    for (int y = 0; y < mapformat::kTileSide; ++y) {
        // QImage pads its scan lines to a multiple of four bytes, so each row is asked for by
        // number; one running pointer over the whole picture would drift when three times the side
        // is not such a multiple.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < mapformat::kTileSide; ++x) {
            const std::uint32_t value = pixels[std::size_t(y * mapformat::kTileSide + x)];
            // The cast to uchar keeps the low eight bits after the shift: 0x00123456 becomes the
            // bytes 0x12, 0x34, 0x56.
            line[3 * x] = uchar(value >> 16);
            line[3 * x + 1] = uchar(value >> 8);
            line[3 * x + 2] = uchar(value);
        }
    }
    return image;
}

// The tile's caption in one form, as the canvas overlay would write it.
QString Caption(std::int32_t col, std::int32_t row, bool decimal) {
    // GetTileCaption takes its form from a global setting, not from an argument. The setting is
    // switched for this one call and put back, so the two captions in the JSON can be asked for
    // one after the other without affecting each other.
    const bool saved = MapServer::DecimalCaptions;
    MapServer::DecimalCaptions = decimal;
    std::string text;
    MapServer::GetTileCaption(col, row, text);
    MapServer::DecimalCaptions = saved;
    return FromCp1252(text);
}

// Runs in a fixed order: arguments, output paths, map, grid, decoding, files, JSON. The JSON line
// therefore appears only after the requested files were written, and a script can take it as the
// sign of success. Both -o and --raw may be given; at least one must be.
int RunTile(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption png(QStringLiteral("o"), QStringLiteral("Write an RGB PNG."), QStringLiteral("OUT.png"));
    const QCommandLineOption raw(QStringLiteral("raw"), QStringLiteral("Write the 32-bit pixels."),
                                 QStringLiteral("OUT"));
    parser.addOption(png);
    parser.addOption(raw);
    parser.addOption({QStringLiteral("json"), QStringLiteral("One line of JSON.")});
    if (!ParseCommandLine(parser, args, kTileSynopsis)) return kExitUsage;
    const QStringList values = Positionals(parser);
    if (values.size() != 3) return UsageError(QStringLiteral("expected FILE COL ROW"), kTileSynopsis);
    if (!parser.isSet(png) && !parser.isSet(raw))
        return UsageError(QStringLiteral("expected -o OUT.png or --raw OUT"), kTileSynopsis);
    // Here the texts only have to be integers; whether they name a tile can be told only after the
    // map has given its grid size.
    const auto colValue = ParseInteger(values[1]), rowValue = ParseInteger(values[2]);
    if (!colValue || !rowValue) return UsageError(QStringLiteral("COL and ROW must be integers"), kTileSynopsis);

    // A refused output path ends the command before the map is opened and a tile decoded. The map
    // itself is handed along as the command's only input.
    for (const QString& name : {QStringLiteral("o"), QStringLiteral("raw")})
        if (parser.isSet(name) && !CheckOutput(OptionValue(parser, name), {values[0]})) return kExitUsage;

    const MapCloser closer;
    if (!OpenMap(values[0])) return kExitFailure;
    using namespace MapServer;
    // A number that ParseInteger took but ParseInt32 does not is treated like any tile beyond the
    // grid: it ends with status 3, not as a usage error. The empty values are tested first because
    // the comparisons after them dereference both.
    const auto col = ParseInt32(values[1]), row = ParseInt32(values[2]);
    if (!col || !row || *col < 0 || *col >= TileCols || *row < 0 || *row >= TileRows) {
        PrintError(QStringLiteral("%1: tile %2,%3 lies outside the grid of %4 x %5 tiles")
                       .arg(values[0], values[1], values[2])
                       .arg(TileCols)
                       .arg(TileRows));
        return kExitOutOfGrid;
    }

    // The command decodes a single tile, so it borrows the first cache slot. LoadTile takes the
    // position from the slot and leaves the bitmap, the bounds and the header in it; Col and Row
    // must be set before the call.
    TileSlot& slot = TileCache[0];
    slot.Col = *col;
    slot.Row = *row;
    LoadTile(slot);
    // The slot holds only a handle; the pixels are reached through this lookup, which comes back
    // empty when the handle has no bitmap behind it.
    const auto bitmap = platform::LookupBitmap(slot.Bitmap);
    if (!bitmap) {
        PrintError(QStringLiteral("%1: tile %2,%3: no bitmap was made").arg(values[0]).arg(*col).arg(*row));
        return kExitFailure;
    }
    // The PNG is written before the raw pixels. If it fails, the raw file is not tried; if only
    // the raw file fails, the PNG already written is left in place.
    if (parser.isSet(png) &&
        !WriteOutput(OptionValue(parser, QStringLiteral("o")), PngBytes(TileImage(bitmap->pixels))))
        return kExitFailure;
    if (parser.isSet(raw) && !WriteOutput(OptionValue(parser, QStringLiteral("raw")), RawBytes(bitmap->pixels)))
        return kExitFailure;

    if (parser.isSet(QStringLiteral("json"))) {
        // The record's magic counts only where the loader took it: a whole header with "BQM".
        const std::int64_t index = std::int64_t(*col) + std::int64_t(*row) * TileCols;
        // Records are numbered row by row: with 10 columns, column 3 of row 2 is 3 + 2 * 10 = 23.
        // Both factors are brought to 64 bits first, so a large grid does not overflow. The record
        // is read once more here because its outcome is wanted, which the slot is not asked for.
        const MapOutcome outcome = CheckTileRecord(ReadRecord(LocateRecord(index)));
        const bool magic = !IsPictureless(outcome);
        // Comes from the header LoadTile left in the slot, and is reported whatever the value of
        // magic.
        const int colourCount = ReadUint16(&slot.Header[kColourCountOffset]);
        PrintJson({{"magic", magic},
                   {"tile_top", slot.TileTop},
                   {"tile_bottom", slot.TileBottom},
                   {"tile_left", slot.TileLeft},
                   {"tile_right", slot.TileRight},
                   {"colour_count", colourCount},
                   {"caption", Caption(*col, *row, false)},
                   {"caption_decimal", Caption(*col, *row, true)}});
    }
    return kExitOk;
}

constexpr int kTilesShown = 5;  // of a problem that many tiles share, without --all

// 2097151 -> "2,097,151", as the problem texts write their numbers.
std::string GroupedDigits(long long value) {
    // Commas go in from the right, so the positions still to come on the left do not shift.
    // 2097151 has seven digits: a comma at 4 gives 2097,151, then one at 1 gives 2,097,151, and
    // the next position, -2, ends the loop. Three digits start at 0 and get none. A minus sign
    // would be counted as a digit, so the value must not be negative.
    std::string digits = std::to_string(value);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
    return digits;
}

// The tiles that have one kind of problem: the first line as --all would print it, the count
// and the first few tiles.
struct ProblemGroup {
    // tiles holds at most kTilesShown entries as "col,row", parted by spaces, while count goes on
    // for every tile of the kind.
    std::string kind, firstText, tiles;
    long long count = 0;
};

// Problems of one file on stdout; the number found. The file's and the header's problems get a
// line each; a tile problem gets one per tile with `all`, else one per kind of problem, with
// its count and first tiles, so that a broken map of two million tiles does not flood the
// terminal.
long long ValidateFile(const QString& file, bool all) {
    const std::string name = LocalPath(file);
    std::string out;
    std::vector<ProblemGroup> groups;  // in the order of their first tile
    // The callback runs once per finding and only collects text; the total comes from
    // CheckMapFile, so grouping changes what is printed but not the number returned.
    const long long problems = mapcheck::CheckMapFile(name, [&](const mapcheck::Finding& finding) {
        // An empty kind marks a problem of the file or its header. Such lines go straight to the
        // output, and so stand before the grouped lines, which are added after the check.
        if (all || finding.kind.empty()) {
            out += name + ": " + finding.text + "\n";
        } else {
            // The search goes by kind alone. After an insert the iterator returned by insert is
            // used, because growing the vector makes the old end() invalid.
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const ProblemGroup& g) { return g.kind == finding.kind; });
            if (group == groups.end()) group = groups.insert(groups.end(), {finding.kind, finding.text, {}, 0});
            // Compares the count before the increment: tiles one to five are listed, the sixth is
            // only counted.
            if (group->count++ < kTilesShown)
                group->tiles +=
                    (group->tiles.empty() ? "" : " ") + std::to_string(finding.col) + "," + std::to_string(finding.row);
        }
        // Written out in pieces of about 64 KiB, so that --all on a badly broken map does not hold
        // its whole report in memory.
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    for (const ProblemGroup& group : groups) {
        // A problem met once keeps its full text; a summary with a count of 1 would say less.
        if (group.count == 1) {
            out += name + ": " + group.firstText + "\n";
            continue;
        }
        // Seven tiles of a kind end as "7 tiles:", five positions, then "and 2 more"; with two to
        // five tiles the list is complete and the tail is left out.
        out += name + ": " + group.kind + ": " + GroupedDigits(group.count) + " tiles: " + group.tiles;
        if (group.count > kTilesShown)
            out += " and " + GroupedDigits(group.count - kTilesShown) + " more (--all lists every tile)";
        out += "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return problems;
}

// Every file is checked even after one with problems, and the counts are added up; the status is 0
// only if the sum is 0.
int RunValidate(const QStringList& args) {
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("all"), QStringLiteral("A line for every tile with a problem.")});
    if (!ParseCommandLine(parser, args, kValidateSynopsis)) return kExitUsage;
    const QStringList files = Positionals(parser);
    if (files.isEmpty()) return UsageError(QStringLiteral("expected at least one FILE"), kValidateSynopsis);
    const bool all = parser.isSet(QStringLiteral("all"));
    long long problems = 0;
    for (const QString& file : files) problems += ValidateFile(file, all);
    std::fflush(stdout);
    return problems == 0 ? kExitOk : kExitFailure;
}

// These must stay below the synopsis strings: statics of one source file are built from top to
// bottom, and each registrar copies its string while it is being built, before main() looks for a
// command.
const CliCommandRegistrar kInfo({"info", kInfoSynopsis, RunInfo});
const CliCommandRegistrar kTile({"tile", kTileSynopsis, RunTile});
const CliCommandRegistrar kValidate({"validate", kValidateSynopsis, RunValidate});

}  // namespace
