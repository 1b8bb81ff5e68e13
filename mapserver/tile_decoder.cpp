/*
 * Turns one tile record into a 256 x 256 picture, or only into a verdict on the record. Both entry
 * points run Prepare first, which loads the palette and sets the registers in TileDecoderState,
 * then take 6-bit codes until 65,536 pixels are counted or the bytes run out. DecodeCodes works on
 * groups of four codes and leaves the tail to NextPixel, which gets its codes from ReadCode; the
 * per-pixel path uses NextPixel throughout. Both paths must agree in pixels and final state, so a
 * change to one needs its counterpart in the other.
 */
#include "mapserver/tile_decoder.h"

#include <algorithm>
#include <cstring>

namespace MapServer {
namespace {

constexpr std::uint8_t kCodeMask = 0x3F;
constexpr int kCodeBits = 6;
constexpr std::uint8_t kRunIdle = kFirstRunCode - 1;  // RunCount once a run is delivered

std::uint16_t ReadUint16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// Steps before the code stream: magic, palette, decoder registers. Returns the outcome so
// far and whether the record has codes to decode at all.
MapOutcome Prepare(std::span<const std::uint8_t> record, TileDecoderState& s, bool& decode) {
    // Zero-filled, so a record shorter than the header still gives a defined colour count: missing
    // bytes read as 0.
    std::array<std::uint8_t, kRecordHeaderBytes> header{};
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!record.empty())
        std::memcpy(header.data(), record.data(), std::min(record.size(), header.size()));
    const std::uint16_t n = ReadUint16(&header[kColourCountOffset]);
    const bool magic = record.size() >= kRecordHeaderBytes && header[0] == 'B' && header[1] == 'Q' &&
                       header[2] == 'M';

    s.RecordBuffer = record;
    s.StreamEnded = false;
    if (magic) {
        // Entries the record does not supply stay 0. Without the magic the palette keeps what the
        // state held before.
        s.Palette.fill(0);
        const std::size_t available = (record.size() - kRecordHeaderBytes) / 2;
        const std::size_t loaded = std::min({std::size_t(n), std::size_t(kMaxPaletteEntries), available});
        for (std::size_t i = 0; i < loaded; ++i)
            s.Palette[i] = PixelFromColour(ReadUint16(&record[kRecordHeaderBytes + 2 * i]));
    }
    // Counts all n colours, not just those loaded: n = 60 puts the stream at 26 + 120 = 146
    // although 48 entries are kept. The result may lie past the record's end; ReadCode then ends
    // the stream at the first code.
    s.CodePos = kRecordHeaderBytes + 2 * std::int32_t(n);
    s.BitBuffer = 0;
    s.BitCount = 0;
    s.RunCount = 0;
    s.LastIndex = 0;

    decode = magic;
    if (record.size() < kRecordHeaderBytes) return MapOutcome::RecordTooShort;
    if (!magic) return MapOutcome::NoTileMagic;
    if (record.size() < std::size_t(s.CodePos)) return MapOutcome::PaletteTruncated;
    return MapOutcome::Ok;
}

// Writes stream pixels into the bitmap's rows: stream row i is bitmap row 255 - i.
class RowWriter {
public:
    explicit RowWriter(std::uint32_t* pixels) : pixels_(pixels) {}

    void Put(std::uint32_t value) {
        pixels_[at_++] = value;
        if (at_ == rowEnd_) NextRow();
    }
    void Fill(std::uint32_t value, int count) {
        while (count > 0) {
            // A run of 16 with 10 pixels left in the row puts 10 there and 6 at the start of the
            // next stream row.
            const int n = std::min(count, rowEnd_ - at_);
            std::fill_n(pixels_ + at_, n, value);
            at_ += n;
            count -= n;
            if (at_ == rowEnd_) NextRow();
        }
    }

private:
    void NextRow() {
        // at_ stands at the end of the finished row, so two rows back is the start of the row
        // above: 65536 becomes 65024 = 254 * 256. After the last row it is negative, so callers
        // must stop at 65,536 pixels.
        at_ -= 2 * kTileSide;
        rowEnd_ -= kTileSide;
    }
    std::uint32_t* pixels_;
    int at_ = (kTileSide - 1) * kTileSide;
    int rowEnd_ = kTilePixels;
};

// Only counts; CheckTileRecord runs the same loop as the decoder through it.
struct NullWriter {
    void Put(std::uint32_t) {}
    void Fill(std::uint32_t, int) {}
};

// The fast loop: whole groups of four codes from three bytes while three bytes remain, then
// the per-pixel steps for the tail. Leaves `s` exactly as the per-pixel loop would.
template <class Writer>
void DecodeCodes(TileDecoderState& s, Writer& out) {
    const std::uint8_t* data = s.RecordBuffer.data();
    const std::size_t size = s.RecordBuffer.size();
    const auto& palette = s.Palette;
    std::size_t pos = std::size_t(s.CodePos);
    int remaining = kTilePixels;
    std::uint8_t last = 0;
    std::uint8_t runCount = 0;

    while (remaining > 0 && pos + 3 <= size) {
        const std::uint32_t group = std::uint32_t(data[pos]) | (std::uint32_t(data[pos + 1]) << 8) |
                                    (std::uint32_t(data[pos + 2]) << 16);
        pos += 3;
        std::uint32_t bits = group;
        for (int k = 1; k <= 4; ++k) {
            const std::uint8_t code = std::uint8_t(bits & kCodeMask);
            bits >>= kCodeBits;
            if (code < kFirstRunCode) {
                last = code;
                out.Put(palette[code]);
                --remaining;
            } else {
                const int length = code - kRunIdle;
                const int n = std::min(length, remaining);
                out.Fill(palette[last], n);
                remaining -= n;
                // A run cut off by the tile's end keeps its rest: length 16 with 5 pixels
                // remaining stores 47 + 11 = 58, the value NextPixel would have counted down to.
                runCount = std::uint8_t(kRunIdle + (length - n));
            }
            if (remaining == 0) {
                // Stopped inside a group: the per-pixel reader would have fetched only the
                // bytes these k codes needed.
                const int fetched = std::min(k, 3);
                s.CodePos = std::int32_t(pos - 3 + std::size_t(fetched));
                // For k = 1, 2, 3, 4 the bytes fetched are 1, 2, 3, 3 and the bits left over 2, 4,
                // 6, 0.
                s.BitCount = 8 * fetched - kCodeBits * k;
                s.BitBuffer = (group >> (kCodeBits * k)) & ((1u << s.BitCount) - 1);
                s.LastIndex = last;
                s.RunCount = runCount;
                return;
            }
        }
    }
    // Whole groups use up all 24 bits, so the tail starts on a byte boundary with an empty buffer.
    // The registers must be stored before NextPixel reads them.
    s.CodePos = std::int32_t(pos);
    s.BitBuffer = 0;
    s.BitCount = 0;
    s.LastIndex = last;
    s.RunCount = runCount;
    for (; remaining > 0; --remaining) {
        const std::uint32_t value = s.NextPixel();
        if (s.StreamEnded) return;
        out.Put(value);
    }
}

}  // namespace

std::uint8_t TileDecoderState::ReadCode() {
    // One byte is enough, since 0, 2 or 4 bits become 8, 10 or 12. On failure the registers stay
    // untouched, so a further call fails the same way.
    if (BitCount < kCodeBits) {
        if (CodePos < 0 || std::size_t(CodePos) >= RecordBuffer.size()) {
            StreamEnded = true;
            return 0;
        }
        BitBuffer |= std::uint32_t(RecordBuffer[std::size_t(CodePos)]) << BitCount;
        ++CodePos;
        BitCount += 8;
    }
    const auto code = std::uint8_t(BitBuffer & kCodeMask);
    BitBuffer >>= kCodeBits;
    BitCount -= kCodeBits;
    return code;
}

std::uint32_t TileDecoderState::NextPixel() {
    if (RunCount > kRunIdle) {
        --RunCount;
        return Palette[LastIndex];
    }
    const std::uint8_t code = ReadCode();
    if (StreamEnded) return 0;
    if (code < kFirstRunCode) {
        LastIndex = code;
        return Palette[code];
    }
    // The pixel returned here is the run's first, hence code - 1: code 50 stores 49, and two more
    // calls bring it down to 47, three pixels in all.
    RunCount = std::uint8_t(code - 1);
    return Palette[LastIndex];
}

MapOutcome DecodeTile(std::span<const std::uint8_t> record, TilePixels pixels, TileDecoderState& state,
                      DecodePath path) {
    bool decode = false;
    MapOutcome outcome = Prepare(record, state, decode);
    // Comes before the early return, so a record without the magic still yields a uniform tile.
    std::memset(pixels.data(), kFillByte, pixels.size_bytes());
    if (!decode) return outcome;

    if (path == DecodePath::Fast) {
        RowWriter out(pixels.data());
        DecodeCodes(state, out);
    } else {
        for (int i = 0; i < kTileSide && !state.StreamEnded; ++i) {
            for (int j = 0; j < kTileSide; ++j) {
                const std::uint32_t value = state.NextPixel();
                if (state.StreamEnded) break;
                pixels[std::size_t((kTileSide - 1 - i) * kTileSide + j)] = value;
            }
        }
    }
    // An earlier PaletteTruncated is kept, although the stream ends early in that case too.
    if (state.StreamEnded && outcome == MapOutcome::Ok) outcome = MapOutcome::StreamEndsEarly;
    return outcome;
}

MapOutcome CheckTileRecord(std::span<const std::uint8_t> record) {
    TileDecoderState state;
    bool decode = false;
    MapOutcome outcome = Prepare(record, state, decode);
    if (!decode) return outcome;
    NullWriter out;
    DecodeCodes(state, out);
    if (state.StreamEnded && outcome == MapOutcome::Ok) outcome = MapOutcome::StreamEndsEarly;
    return outcome;
}

}  // namespace MapServer
