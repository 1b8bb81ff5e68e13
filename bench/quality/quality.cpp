// The quality harness: each tile of the set through our encoder and through pngquant's
// 48-colour palette, both as a viewer shows them, beside the ceiling of the 16-bit colours
// (every pixel rounded to its nearest one). pngquant's palette is moved to the nearest 16-bit
// colours and every pixel remapped to its nearest entry, since the format holds nothing else.
//
//     tessellor-quality [--tiles] [--dither] [--pngquant PATH] [FOLDER]
//
// Prints per kind of tile (the file name up to its first '-'): mean RGB PSNR, mean Oklab
// difference (ΔE x 100), on how many tiles ours is the smaller Oklab difference and on how
// many the two are equal (both exact), the record bytes of both pictures written as tile
// records, and our encoder's wall time a tile (a figure of this run, not a benchmark).
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mapformat/code_stream.h"
#include "mapformat/colour.h"
#include "mapformat/tile_decoder.h"
#include "mapformat/tile_encoder.h"

namespace {

using Pixels = std::vector<std::uint32_t>;
using mapformat::Lab;

// How a picture shown for a tile compares with the tile.
struct Score {
    double psnr = 0;   // dB over the three 8-bit components
    double oklab = 0;  // mean Euclidean Oklab difference per pixel, x 100
    double bytes = 0;  // the tile record's size
};

Score Compare(const Pixels& tile, const std::vector<Lab>& tileLab, const Pixels& shown) {
    const auto& table = mapformat::OklabOf565Table();
    double squared = 0, oklab = 0;
    for (std::size_t i = 0; i < tile.size(); ++i) {
        for (int shift = 0; shift <= 16; shift += 8) {
            const double d = double(tile[i] >> shift & 0xFF) - double(shown[i] >> shift & 0xFF);
            squared += d * d;
        }
        // Every shown pixel is a 16-bit colour.
        oklab += std::sqrt(double(mapformat::DistanceSquared(tileLab[i], table[mapformat::Nearest565(shown[i])])));
    }
    return {mapformat::Psnr(squared, 3.0 * double(tile.size())), 100 * oklab / double(tile.size()), 0};
}

Pixels Decode(const std::vector<std::uint8_t>& record) {
    Pixels pixels(mapformat::kTilePixels);
    mapformat::TileDecoderState state;
    mapformat::DecodeTile(record, mapformat::TilePixels(pixels.data(), pixels.size()), state);
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// The bytes of a tile record holding `indices` (top row first) with `colours` entries.
double RecordBytes(const std::vector<std::uint8_t>& indices, std::size_t colours) {
    std::vector<std::uint8_t> stream;
    for (int row = mapformat::kTileSide - 1; row >= 0; --row)
        stream.insert(stream.end(), indices.begin() + row * mapformat::kTileSide,
                      indices.begin() + (row + 1) * mapformat::kTileSide);
    // The last literal starts as entry 0: the first pixel's entry goes there, as our encoder does.
    const std::uint8_t first = stream[0];
    for (std::uint8_t& index : stream) index = index == first ? 0 : (index == 0 ? first : index);
    return double(mapformat::kRecordHeaderBytes + 2 * colours +
                  mapformat::PackCodes(mapformat::BuildCodes(stream)).size());
}

// pngquant's 48 colours for the tile, moved to 16-bit colours, each pixel on its nearest entry
// in RGB; empty when pngquant fails.
std::optional<std::pair<Pixels, double>> Pngquant(const QString& program, const QImage& tile, const QDir& work) {
    const QString in = work.filePath(QStringLiteral("in.png")), out = work.filePath(QStringLiteral("out.png"));
    QFile::remove(out);
    if (!tile.save(in)) return std::nullopt;
    QProcess run;
    run.start(program, {QStringLiteral("48"), QStringLiteral("--speed"), QStringLiteral("1"), QStringLiteral("--nofs"),
                        QStringLiteral("--force"), QStringLiteral("--output"), out, QStringLiteral("--"), in});
    if (!run.waitForStarted()) {
        std::fprintf(stderr, "cannot run %s: install Debian's pngquant (scripts/deps.sh lists it)\n",
                     qPrintable(program));
        return std::nullopt;
    }
    if (!run.waitForFinished(60000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        std::fprintf(stderr, "pngquant failed: %s\n", run.readAllStandardError().constData());
        return std::nullopt;
    }
    const QImage reduced(out);
    if (reduced.isNull() || reduced.format() != QImage::Format_Indexed8) return std::nullopt;
    std::vector<std::uint32_t> palette;
    for (const QRgb c : reduced.colorTable()) {
        const std::uint32_t moved = mapformat::PixelOf565(mapformat::Nearest565(c & 0xFFFFFF));
        if (std::find(palette.begin(), palette.end(), moved) == palette.end()) palette.push_back(moved);
    }
    Pixels shown;
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x) {
            const std::uint32_t p = tile.pixel(x, y) & 0xFFFFFF;
            int best = 0, bestDistance = 1 << 30;
            for (std::size_t i = 0; i < palette.size(); ++i) {
                int distance = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const int d = int(p >> shift & 0xFF) - int(palette[i] >> shift & 0xFF);
                    distance += d * d;
                }
                if (distance < bestDistance) bestDistance = distance, best = int(i);
            }
            shown.push_back(palette[std::size_t(best)]);
            indices.push_back(std::uint8_t(best));
        }
    return std::pair{shown, RecordBytes(indices, palette.size())};
}

struct Row {
    int tiles = 0, oklabWins = 0, oklabTies = 0;
    Score ours, pngquant, ceiling;
    double encodeSeconds = 0;

    void Add(const Score& o, const Score& q, const Score& c, double seconds) {
        ++tiles;
        oklabWins += o.oklab < q.oklab;
        oklabTies += o.oklab == q.oklab;  // both exact
        for (auto [sum, s] : {std::pair{&ours, &o}, std::pair{&pngquant, &q}, std::pair{&ceiling, &c}})
            sum->psnr += s->psnr, sum->oklab += s->oklab, sum->bytes += s->bytes;
        encodeSeconds += seconds;
    }
};

void Print(const std::string& name, const Row& row) {
    const double n = row.tiles;
    std::printf("%-10s %5d  %6.2f %6.2f %6.2f %+6.2f   %5.3f %5.3f %5.3f  %3d %3d  %7.0f %7.0f %+6.1f%%  %5.2f\n",
                name.c_str(), row.tiles, row.ours.psnr / n, row.pngquant.psnr / n, row.ceiling.psnr / n,
                (row.ours.psnr - row.pngquant.psnr) / n, row.ours.oklab / n, row.pngquant.oklab / n,
                row.ceiling.oklab / n, row.oklabWins, row.oklabTies, row.ours.bytes / n, row.pngquant.bytes / n,
                100 * (row.ours.bytes / row.pngquant.bytes - 1), 1e3 * row.encodeSeconds / n);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString folder = QStringLiteral(TESSELLOR_QUALITY_TILES), pngquant = QStringLiteral("pngquant");
    bool perTile = false;
    mapformat::QuantiseOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tiles")
            perTile = true;
        else if (arg == "--dither")
            options.dither = true;
        else if (arg == "--pngquant" && i + 1 < argc)
            pngquant = QString::fromLocal8Bit(argv[++i]);
        else if (!arg.starts_with("-"))
            folder = QString::fromLocal8Bit(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [--tiles] [--dither] [--pngquant PATH] [FOLDER]\n", argv[0]);
            return 2;
        }
    }
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    QTemporaryDir work;
    if (files.isEmpty() || !work.isValid()) {
        std::fprintf(stderr, "no tiles in %s\n", qPrintable(folder));
        return 1;
    }
    std::map<std::string, Row> kinds;
    Row all;
    if (perTile)
        std::printf("%-14s %6s %6s %6s   %5s %5s %5s  %6s %6s\n", "tile", "ours", "pq", "ceil", "ours", "pq", "ceil",
                    "bytes", "pq");
    for (const QString& file : files) {
        const QImage image = QImage(QDir(folder).filePath(file)).convertToFormat(QImage::Format_RGB32);
        if (image.width() != mapformat::kTileSide || image.height() != mapformat::kTileSide) {
            std::fprintf(stderr, "%s: not a 256 x 256 tile\n", qPrintable(file));
            return 1;
        }
        Pixels tile, ceiling;
        std::vector<Lab> lab;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const std::uint32_t p = image.pixel(x, y) & 0xFFFFFF;
                tile.push_back(p);
                ceiling.push_back(mapformat::PixelOf565(mapformat::Nearest565(p)));
                lab.push_back(mapformat::OklabOfRgb(float(p >> 16), float(p >> 8 & 0xFF), float(p & 0xFF)));
            }
        const auto start = std::chrono::steady_clock::now();
        const mapformat::EncodedTile encoded = mapformat::EncodeTile(tile, {}, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Score ours = Compare(tile, lab, Decode(encoded.record));
        ours.bytes = double(encoded.record.size());
        const auto reduced = Pngquant(pngquant, image, QDir(work.path()));
        if (!reduced) return 1;
        Score theirs = Compare(tile, lab, reduced->first);
        theirs.bytes = reduced->second;
        const Score best = Compare(tile, lab, ceiling);
        const std::string kind = file.section(QLatin1Char('-'), 0, 0).toStdString();
        kinds[kind].Add(ours, theirs, best, seconds);
        all.Add(ours, theirs, best, seconds);
        if (perTile)
            std::printf("%-14s %6.3f %6.3f %6.3f   %6.4f %6.4f %6.4f  %6.0f %6.0f\n", qPrintable(file), ours.psnr,
                        theirs.psnr, best.psnr, ours.oklab, theirs.oklab, best.oklab, ours.bytes, theirs.bytes);
    }
    std::printf("\n%-10s %5s  %27s   %17s  %7s  %23s  %5s\n", "", "", "mean RGB PSNR, dB", "mean Oklab dE x100",
                "ours <", "record bytes", "ms a");
    std::printf("%-10s %5s  %6s %6s %6s %6s   %5s %5s %5s  %3s %3s  %7s %7s %7s  %5s\n", "kind", "tiles", "ours", "pq",
                "ceil", "gain", "ours", "pq", "ceil", "pq", "=", "ours", "pq", "diff", "tile");
    for (const auto& [name, row] : kinds) Print(name, row);
    Print("all", all);
    return 0;
}
