// Tile decoding, with and without the processor-specific blocks, against libpng on the same
// picture and against a plain copy of its pixels, loading that tile into a cache slot, and
// opening a map with the largest offset table.
#include <benchmark/benchmark.h>
#include <png.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "mapformat/tile_decoder.h"
#include "mapserver/map_file.h"
#include "tests/support/map_fixture.h"

namespace {

// Builds one palette picture per process and hands it to each decoder in the form that decoder
// reads: MakeTileRecord codes it as a tile record, MakePalettePng writes it as a PNG. The
// benchmarks prepare their inputs before the timed loop, so only decoding, loading, opening or
// copying is measured. The libpng benchmark ends by decoding the tile record too and comparing the
// pixels, which ties the two encoders and the two decoders together. The map benchmarks write a
// temporary file, initialise the server, open the map and close it at the end, in that order.
constexpr int kSide = mapformat::kTileSide;
// Literal codes are palette indices 0 to 47 and run codes start at 48, so a larger palette would
// make an index read as a run.
constexpr int kColours = 48;

// A 256 x 256 picture as palette indices (top row first) and its 16-bit palette.
struct Picture {
    std::vector<std::uint8_t> indices;
    std::vector<std::uint16_t> palette;
};

// Packs 8-bit channels into 5, 6 and 5 bits with red lowest: (255, 0, 0) gives 0x001F, (0, 255, 0)
// gives 0x07E0 and (0, 0, 255) gives 0xF800.
std::uint16_t ToColour(int r, int g, int b) {
    return std::uint16_t((r >> 3) | ((g >> 2) << 5) | ((b >> 3) << 11));
}

// A photo crop quantised to 48 colours: the most common cells of a coarse colour grid,
// then every pixel mapped to the nearest of them. Without the photo, smooth bands with
// noise stand in for it.
Picture MakePicture() {
    std::vector<std::array<int, 3>> rgb(kSide * kSide);
    QImage photo(QStringLiteral("/usr/share/xplanet/images/earth.jpg"));
    if (!photo.isNull() && photo.width() >= 1400 + kSide && photo.height() >= 300 + kSide) {
        // Europe, the Mediterranean and the Sahara: coasts, land, sea and desert.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const QRgb c = photo.pixel(photo.width() / 2 - 120 + x, photo.height() / 2 - 330 + y);
                rgb[std::size_t(y * kSide + x)] = {qRed(c), qGreen(c), qBlue(c)};
            }
    } else {
        std::uint32_t noise = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // A fixed seed and wrapping 32-bit arithmetic give the same noise in each run, so
                // figures stay comparable. The noise is taken from bit 16 up because the low bits
                // of such a generator repeat quickly.
                noise = noise * 1103515245 + 12345;
                const int n = int((noise >> 16) % 24);
                rgb[std::size_t(y * kSide + x)] = {(x + n) % 256, (y * 2 + n) % 256, (x + y + n) % 256};
            }
    }

    std::map<int, std::array<long, 4>> cells;  // 4 bits a channel -> sum r, g, b, count
    for (const auto& c : rgb) {
        // The key joins the top four bits of the channels: (200, 100, 50) falls in cell 0xC63. A
        // new cell starts with zero sums, so it needs no separate setup.
        auto& cell = cells[(c[0] >> 4) << 8 | (c[1] >> 4) << 4 | (c[2] >> 4)];
        cell[0] += c[0];
        cell[1] += c[1];
        cell[2] += c[2];
        cell[3] += 1;
    }
    std::vector<std::array<long, 4>> ranked;
    for (const auto& [key, cell] : cells) ranked.push_back(cell);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a[3] > b[3]; });
    // The minimum matters when fewer than 48 cells exist: growing the list would add cells with a
    // zero count, and the averages below divide by that count.
    ranked.resize(std::min<std::size_t>(ranked.size(), kColours));

    Picture picture;
    std::vector<std::array<int, 3>> centres;
    for (const auto& cell : ranked) {
        centres.push_back({int(cell[0] / cell[3]), int(cell[1] / cell[3]), int(cell[2] / cell[3])});
        // The palette entry is pushed together with its centre, so an index found among the
        // centres is also the palette index.
        picture.palette.push_back(ToColour(centres.back()[0], centres.back()[1], centres.back()[2]));
    }
    for (const auto& c : rgb) {
        // The start value exceeds the largest possible distance, 3 x 255 x 255 = 195075, so the
        // first centre is always taken. The strict comparison keeps the lower index on a tie.
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < int(centres.size()); ++i) {
            const int dr = c[0] - centres[std::size_t(i)][0], dg = c[1] - centres[std::size_t(i)][1],
                      db = c[2] - centres[std::size_t(i)][2];
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) bestDistance = distance, best = i;
        }
        picture.indices.push_back(std::uint8_t(best));
    }
    return picture;
}

// The picture as a tile record: bottom row first, repeats of the last literal as runs.
fixture::Bytes MakeTileRecord(const Picture& picture) {
    std::vector<std::uint8_t> codes;
    // With last at 0, a picture that begins with index 0 starts with a run code and no literal, so
    // the stream counts on a decoder that repeats index 0 at first.
    int last = 0, pending = 0;
    auto flush = [&] {
        // Splits the waiting repeats into runs of at most 16: 40 repeats become codes 63, 63 and
        // 55, for 16, 16 and 8 pixels. With nothing waiting it adds no code.
        for (; pending > 0; pending -= std::min(pending, 16)) codes.push_back(std::uint8_t(47 + std::min(pending, 16)));
    };
    // Repeats are not flushed at the end of a row, so one run may go on into the row above.
    for (int row = kSide - 1; row >= 0; --row)
        for (int x = 0; x < kSide; ++x) {
            const int index = picture.indices[std::size_t(row * kSide + x)];
            if (index == last) {
                ++pending;
            } else {
                flush();
                codes.push_back(std::uint8_t(index));
                last = index;
            }
        }
    // Writes the run still open at the last pixel; without it the stream would end short of a full
    // tile.
    flush();
    fixture::TileRecord tile;
    tile.palette = picture.palette;
    tile.codes = codes;
    return fixture::MakeRecord(tile);
}

const Picture& ThePicture() {
    static const Picture picture = MakePicture();
    return picture;
}

void DecodeTileBy(benchmark::State& state, mapformat::DecodePath path) {
    const fixture::Bytes record = MakeTileRecord(ThePicture());
    std::vector<std::uint32_t> pixels(mapformat::kTilePixels);
    mapformat::TileDecoderState decoder;
    for (auto _ : state) {
        mapformat::DecodeTile(record, mapformat::TilePixels(pixels.data(), mapformat::kTilePixels), decoder, path);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.counters["record_bytes"] = double(record.size());
}

void BM_DecodeTile(benchmark::State& state) {
    DecodeTileBy(state, mapformat::DecodePath::Fast);
}
BENCHMARK(BM_DecodeTile);

// The decoder without its processor-specific blocks, as on a processor without AVX-512 VBMI.
void BM_DecodeTilePortable(benchmark::State& state) {
    DecodeTileBy(state, mapformat::DecodePath::Portable);
}
BENCHMARK(BM_DecodeTilePortable);

// LoadTile of the typical tile into a cache slot, as a miss does it: the record read, the
// bitmap made and the picture decoded into it; each round frees the slot's last bitmap.
void BM_LoadTile(benchmark::State& state) {
    fixture::MapFile map;
    map.records = {MakeTileRecord(ThePicture())};
    const std::string path = fixture::WriteTempFile(fixture::MakeMapFile(map), "load_tile.dat").string();
    MapServer::Initialize();
    if (!MapServer::OpenMapFile(path)) state.SkipWithError("the tile's map does not open");
    MapServer::TileSlot slot;
    for (auto _ : state) {
        MapServer::LoadTile(slot);
        benchmark::DoNotOptimize(slot.Bitmap);
    }
    if (slot.Bitmap == 0) state.SkipWithError("no bitmap");
    // The slot is a local of this benchmark, so the last round's bitmap is freed here.
    DeleteObject(slot.Bitmap);
    MapServer::CloseMapFile();
}
BENCHMARK(BM_LoadTile);

// Serves both directions: writing appends to bytes, while reading takes from readAt and moves it
// on.
struct PngBuffer {
    std::vector<std::uint8_t> bytes;
    std::size_t readAt = 0;
};

std::vector<std::uint8_t> MakePalettePng(const Picture& picture) {
    PngBuffer out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("cannot write the PNG");
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* buffer = static_cast<PngBuffer*>(png_get_io_ptr(p));
            buffer->bytes.insert(buffer->bytes.end(), data, data + size);
        },
        nullptr);
    // Eight bits a pixel, though 48 colours would fit in six, lets the index rows go to libpng as
    // they are, one byte each.
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (std::uint16_t c : picture.palette) {
        // The PNG palette comes from the 16-bit colours through the decoder's own conversion.
        // Taking the 8-bit averages instead would lose the rounding to 16 bits and the final
        // comparison would fail.
        const std::uint32_t pixel = mapformat::PixelFromColour(c);
        colours.push_back({png_byte(pixel >> 16), png_byte(pixel >> 8), png_byte(pixel)});
    }
    png_set_PLTE(png, info, colours.data(), int(colours.size()));
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) png_write_row(png, picture.indices.data() + y * kSide);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.bytes;
}

// libpng's decode of the same picture into 32-bit pixels laid out as the tile's.
void DecodePng(const std::vector<std::uint8_t>& file, std::vector<std::uint32_t>& pixels) {
    PngBuffer in{file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("cannot read the PNG");
    png_set_read_fn(png, &in, [](png_structp p, png_bytep data, png_size_t size) {
        auto* buffer = static_cast<PngBuffer*>(png_get_io_ptr(p));
        std::memcpy(data, buffer->bytes.data() + buffer->readAt, size);
        buffer->readAt += size;
    });
    png_read_info(png, info);
    // These three steps turn an index into the bytes blue, green, red and 0, which a little-endian
    // machine reads as 0x00RRGGBB.
    png_set_palette_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    // Must follow the transformations and precede the first row: it applies them to the row
    // layout, which grows from 256 bytes to 1024.
    png_read_update_info(png, info);
    for (int y = 0; y < kSide; ++y) png_read_row(png, reinterpret_cast<png_bytep>(pixels.data() + y * kSide), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

void BM_DecodeTileLibpng(benchmark::State& state) {
    const std::vector<std::uint8_t> file = MakePalettePng(ThePicture());
    std::vector<std::uint32_t> pixels(mapformat::kTilePixels);
    for (auto _ : state) {
        DecodePng(file, pixels);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    // Both decoders must produce the same picture, or the comparison means nothing.
    std::vector<std::uint32_t> tile(mapformat::kTilePixels);
    mapformat::TileDecoderState decoder;
    mapformat::DecodeTile(MakeTileRecord(ThePicture()), mapformat::TilePixels(tile.data(), mapformat::kTilePixels),
                          decoder);
    // Whole 32-bit words are compared, so the filler byte of 0 has to match the top byte of the
    // tile's pixels as well.
    if (tile != pixels) state.SkipWithError("libpng and the tile decoder disagree");
    state.counters["png_bytes"] = double(file.size());
}
BENCHMARK(BM_DecodeTileLibpng);

void BM_Memcpy256K(benchmark::State& state) {
    // 262144 bytes are the 65536 pixels of one tile at four bytes each.
    std::vector<std::uint8_t> from(262144, 0x5A), to(262144);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy256K);

void BM_OpenLargestMap(benchmark::State& state) {
    constexpr std::int32_t kTiles = 2097151;
    fixture::MapFile map;
    map.cols = kTiles;
    fixture::TileRecord tile;
    tile.palette = {0xFFFF};
    tile.codes = fixture::UniformTileCodes(0);
    map.records = {fixture::MakeRecord(tile)};
    // All entries hold one offset, 128 + 4 x 2097151 = 8388732, which lies past the table's
    // four-byte entries. The table is full size while the file carries a single record.
    map.offsets = std::vector<std::int32_t>(kTiles, 128 + 4 * kTiles);
    const std::string path = fixture::WriteTempFile(fixture::MakeMapFile(map), "largest.dat");
    MapServer::Initialize();
    for (auto _ : state) {
        // Each round opens the file while the map of the round before is still open, so replacing
        // that map is part of the time.
        if (!MapServer::OpenMapFile(path)) state.SkipWithError("the largest table was refused");
        benchmark::DoNotOptimize(MapServer::TileOffsets.data());
    }
    MapServer::CloseMapFile();
}
BENCHMARK(BM_OpenLargestMap);

}  // namespace
