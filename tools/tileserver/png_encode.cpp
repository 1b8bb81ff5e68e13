#include "tools/tileserver/png_encode.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>

namespace tileserver {
namespace {

// libdeflate's levels, measured on the load benchmark's tiles (bench/serve_load.sh, and
// BM_ServeDeflate): indexed tiles are served as they are and cached, and level 6 makes them
// 12 % smaller than level 1 for a fifth of a millisecond; RGB tiles are resampled, which costs
// more than any level, and level 6 saves them only 6 % for a millisecond more.
constexpr int kIndexedLevel = 6;
constexpr int kRgbLevel = 1;
constexpr int kMaxPaletteColours = 256;

// Lets unique_ptr release the compressor through libdeflate when its thread ends.
struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread and level, made once.
template <int Level>
libdeflate_compressor* Compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(Level));
    return compressor.get();
}

// Most significant byte first, as PNG stores its integers: 256 becomes 0, 0, 1, 0.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// Appends a chunk: length, type, data, CRC of type and data.
void Chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    Put32(out, std::uint32_t(data.size()));
    // Marks the place after the length, since the CRC covers type and data but not the length
    // field.
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// The distinct colours of a picture, up to kMaxPaletteColours, and each pixel's index; false
// when there are more. A small open-addressed table; runs of one colour skip it.
class Palette {
public:
    // Starts afresh on each call, as the object is reused. After a false return the indices are
    // only partly filled and must not be used.
    bool Build(std::span<const std::uint32_t> argb, std::vector<std::uint8_t>& indices) {
        keys_.fill(0);
        used_.fill(false);
        colours_.clear();
        indices.resize(argb.size());
        std::uint32_t last = 0;
        // No index yet, so the first pixel is looked up even when it equals the initial `last` of
        // 0.
        int lastIndex = -1;
        for (std::size_t i = 0; i < argb.size(); ++i) {
            std::uint32_t p = argb[i];
            if (p >> 24 == 0) p = 0;  // every transparent pixel is the same entry
            if (lastIndex < 0 || p != last) {
                lastIndex = Find(p);
                if (lastIndex < 0) return false;
                last = p;
            }
            indices[i] = std::uint8_t(lastIndex);
        }
        return true;
    }
    const std::vector<std::uint32_t>& Colours() const { return colours_; }

private:
    static constexpr std::size_t kSlots = 1024;  // a power of two, four times the colours
    // The top ten bits of the product choose the slot, which spreads neighbouring colours: 1 lands
    // in slot 632, 2 in slot 241. A taken slot sends the search to the next, wrapping at the end;
    // with at most 256 of 1024 slots used, it always meets the colour or a free slot.
    int Find(std::uint32_t p) {
        std::size_t slot = (p * 2654435761u) >> 22 & (kSlots - 1);
        while (used_[slot]) {
            if (keys_[slot] == p) return values_[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        // Tested only once the colour is known to be new, so a full palette still finds its own
        // 256 colours and only the 257th fails.
        if (colours_.size() == kMaxPaletteColours) return -1;
        used_[slot] = true;
        keys_[slot] = p;
        values_[slot] = std::uint8_t(colours_.size());
        colours_.push_back(p);
        return values_[slot];
    }
    std::array<std::uint32_t, kSlots> keys_{};
    std::array<std::uint8_t, kSlots> values_{};
    std::array<bool, kSlots> used_{};
    std::vector<std::uint32_t> colours_;
};

// Indexed PNGs allow only 1, 2, 4 or 8 bits, so five colours take 4 bits although 3 would do.
int BitDepthFor(std::size_t colours) {
    if (colours <= 2) return 1;
    if (colours <= 4) return 2;
    if (colours <= 16) return 4;
    return 8;
}

void Header(std::vector<std::uint8_t>& out, int width, int height, int depth, int colourType) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    std::vector<std::uint8_t> ihdr;
    Put32(ihdr, std::uint32_t(width));
    Put32(ihdr, std::uint32_t(height));
    // The three zeros are the compression method, the filter method and no interlacing.
    ihdr.insert(ihdr.end(), {std::uint8_t(depth), std::uint8_t(colourType), 0, 0, 0});
    Chunk(out, "IHDR", ihdr);
}

// Filter "up" (2) on every line but the first: cheap, and it takes most of the redundancy of a
// smooth picture, and of a palette picture whose near entries are near colours. From the last
// line to the second, so that each line still sees the raw line above.
void UpFilter(std::vector<std::uint8_t>& raw, std::size_t lineBytes, int height) {
    for (int y = height - 1; y > 0; --y) {
        std::uint8_t* line = raw.data() + std::size_t(y) * (lineBytes + 1);
        const std::uint8_t* above = line - (lineBytes + 1);
        line[0] = 2;
        for (std::size_t i = 1; i <= lineBytes; ++i) line[i] = std::uint8_t(line[i] - above[i]);
    }
    raw[0] = 0;
}

void Data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> raw, libdeflate_compressor* compressor) {
    std::vector<std::uint8_t> packed(libdeflate_zlib_compress_bound(compressor, raw.size()));
    packed.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(), packed.data(), packed.size()));
    Chunk(out, "IDAT", packed);
    Chunk(out, "IEND", {});
}

}  // namespace

EncodedPng EncodePng(std::span<const std::uint32_t> argb, int width, int height) {
    EncodedPng png;
    std::vector<std::uint8_t>& out = png.bytes;
    thread_local Palette palette;
    std::vector<std::uint8_t> indices;
    if (palette.Build(argb, indices)) {
        png.kind = PngKind::Indexed;
        // Entries without alpha first, then by brightness: neighbouring pixels then mostly have
        // near indices, which the "up" filter turns into small differences that deflate packs.
        const std::vector<std::uint32_t>& found = palette.Colours();
        std::vector<std::uint8_t> order(found.size());
        std::iota(order.begin(), order.end(), std::uint8_t(0));
        const auto key = [&](std::uint8_t i) {
            const std::uint32_t c = found[i];
            return std::pair{c >> 24 != 0, 299 * (c >> 16 & 0xFF) + 587 * (c >> 8 & 0xFF) + 114 * (c & 0xFF)};
        };
        std::stable_sort(order.begin(), order.end(), [&](std::uint8_t x, std::uint8_t y) { return key(x) < key(y); });
        std::array<std::uint8_t, kMaxPaletteColours> rank{};
        std::vector<std::uint32_t> colours(found.size());
        for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = std::uint8_t(r), colours[r] = found[order[r]];
        for (std::uint8_t& index : indices) index = rank[index];
        const int depth = BitDepthFor(colours.size());
        Header(out, width, height, depth, 3);
        std::vector<std::uint8_t> plte, trns;
        for (const std::uint32_t c : colours) {
            plte.insert(plte.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
            trns.push_back(std::uint8_t(c >> 24));
        }
        Chunk(out, "PLTE", plte);
        // Alpha up to the last entry that is not opaque; none when all are.
        while (!trns.empty() && trns.back() == 0xFF) trns.pop_back();
        if (!trns.empty()) Chunk(out, "tRNS", trns);
        const std::size_t lineBytes = (std::size_t(width) * depth + 7) / 8;
        std::vector<std::uint8_t> raw(std::size_t(height) * (lineBytes + 1), 0);
        const int perByte = 8 / depth;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* line = raw.data() + std::size_t(y) * (lineBytes + 1) + 1;
            const std::uint8_t* src = indices.data() + std::size_t(y) * width;
            if (depth == 8) {
                std::memcpy(line, src, std::size_t(width));
                continue;
            }
            for (int x = 0; x < width; ++x)
                line[x / perByte] |= std::uint8_t(src[x] << (8 - depth * (x % perByte + 1)));
        }
        UpFilter(raw, lineBytes, height);
        Data(out, raw, Compressor<kIndexedLevel>());
        return png;
    }
    const bool opaque = std::all_of(argb.begin(), argb.end(), [](std::uint32_t p) { return p >> 24 == 0xFF; });
    png.kind = opaque ? PngKind::Rgb : PngKind::Rgba;
    const int channels = opaque ? 3 : 4;
    Header(out, width, height, 8, opaque ? 2 : 6);
    const std::size_t lineBytes = std::size_t(width) * channels;
    std::vector<std::uint8_t> raw(std::size_t(height) * (lineBytes + 1));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = raw.data() + std::size_t(y) * (lineBytes + 1);
        std::uint8_t* dst = line + 1;
        const std::uint32_t* src = argb.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = src[x];
            *dst++ = std::uint8_t(p >> 16), *dst++ = std::uint8_t(p >> 8), *dst++ = std::uint8_t(p);
            if (!opaque) *dst++ = std::uint8_t(p >> 24);
        }
    }
    UpFilter(raw, lineBytes, height);
    Data(out, raw, Compressor<kRgbLevel>());
    return png;
}

}  // namespace tileserver
