/*
 * Splits a map file into MapParts, applies one kind of change and serializes the result, with raw
 * mutation as the way out when the input does not parse or the result does not fit. The records
 * and the outside flags run parallel, one per table entry, and their number equals columns times
 * rows in the header. A new mutation must keep that, since Serialize sizes the table by the
 * records alone. One generator seeded by the caller is passed through all the choices, so adding
 * or reordering a draw changes what a given seed produces.
 */
#include "fuzz/map_mutator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/map_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Random = std::minstd_rand;

constexpr std::size_t kFileHeaderBytes = 128;
// Magic at 0, four edges from 8 to 23, the colour count at 24; then two bytes per colour, then the
// packed codes.
constexpr std::size_t kRecordHeaderBytes = 26;
constexpr std::size_t kColourCountAt = 24;
constexpr int kTilePixels = 65536;
constexpr std::int64_t kMaxTiles = 64;  // larger tables are left to the raw mutations
constexpr std::int32_t kOutside = -1;   // an entry kept pointing outside the file

// Each byte is widened to unsigned before its shift, as a top byte of 128 or more shifted by 24
// would not fit an int.
std::int32_t GetInt32(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                        (std::uint32_t(p[3]) << 24));
}

void PutInt32(std::uint8_t* p, std::int32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(std::uint32_t(value) >> (8 * i));
}

// Gives 0 to n - 1. n must be positive, so callers rule out empty containers first or add one to
// the size.
int Below(Random& random, int n) {
    return int(random() % unsigned(n));
}

// The input taken apart: the header as it is and the bytes of each table entry's record.
struct MapParts {
    // Columns at 4, rows at 8, four bounds from 12 to 27, the level at 28.
    std::array<std::uint8_t, kFileHeaderBytes> header{};
    std::vector<Bytes> records;
    std::vector<bool> outside;  // entries that lie outside the file

    std::int32_t Cols() const { return GetInt32(&header[4]); }
    std::int32_t Rows() const { return GetInt32(&header[8]); }
};

// On false the parts may already hold the header, so the caller must replace them rather than use
// them.
bool Parse(const std::uint8_t* data, std::size_t size, MapParts& parts) {
    if (size < kFileHeaderBytes || std::memcmp(data, "QMFT", 4) != 0) return false;
    std::copy_n(data, kFileHeaderBytes, parts.header.begin());
    const std::int64_t tiles = std::int64_t(parts.Cols()) * parts.Rows();
    if (parts.Cols() < 0 || parts.Rows() < 0 || tiles > kMaxTiles || kFileHeaderBytes + 4 * std::size_t(tiles) > size)
        return false;
    for (std::int64_t i = 0; i < tiles; ++i) {
        const std::int64_t offset = GetInt32(data + kFileHeaderBytes + 4 * i);
        const bool outside = offset < 0 || offset >= std::int64_t(size);
        std::int64_t end = std::int64_t(size);
        // A record ends where the next entry begins, provided that leaves room for a record
        // header; otherwise it runs to the end of the file. In a file of 1000 bytes, entries 136
        // and 500 give bytes 136 to 499, but 136 and 150 give 136 to 999. Overlapping entries thus
        // each get a copy, and the file laid out again can be larger than the input.
        if (!outside && i + 1 < tiles) {
            const std::int64_t next = GetInt32(data + kFileHeaderBytes + 4 * (i + 1));
            if (next - offset >= std::int64_t(kRecordHeaderBytes) && next <= end) end = next;
        }
        parts.outside.push_back(outside);
        parts.records.push_back(outside ? Bytes{} : Bytes(data + offset, data + end));
    }
    return true;
}

// Header, a table whose entries point at the records laid out in table order, the records.
Bytes Serialize(const MapParts& parts) {
    Bytes out(parts.header.begin(), parts.header.end());
    const std::size_t tableAt = out.size();
    out.resize(out.size() + 4 * parts.records.size());
    for (std::size_t i = 0; i < parts.records.size(); ++i) {
        // The size of the output so far is where this record will start, so the entry must be
        // written before the record is appended. With two entries the first points at 128 + 8 =
        // 136, and after a record of 100 bytes the second points at 236.
        PutInt32(&out[tableAt + 4 * i], parts.outside[i] ? kOutside : std::int32_t(out.size()));
        out.insert(out.end(), parts.records[i].begin(), parts.records[i].end());
    }
    return out;
}

// Codes of a stream, lowest bits first, and back.
std::vector<std::uint8_t> Unpack(const Bytes& record, std::size_t from) {
    std::vector<std::uint8_t> codes;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = from; i < record.size(); ++i) {
        bits |= std::uint32_t(record[i]) << count;
        count += 8;
        // Three bytes make four codes, and bits left at the end that do not fill a code are
        // dropped. The bytes 0xFF 0x00 give 63, then 3 from the two bits left over, and the last
        // four bits are lost.
        while (count >= 6) {
            codes.push_back(std::uint8_t(bits & 0x3F));
            bits >>= 6;
            count -= 6;
        }
    }
    return codes;
}

int ColourCount(const Bytes& record) {
    return record.size() < kRecordHeaderBytes ? 0 : record[kColourCountAt] | (record[kColourCountAt + 1] << 8);
}

// A code: mostly literals within the palette, some beyond it, some runs.
std::uint8_t SomeCode(Random& random, int colours) {
    switch (Below(random, 4)) {
        case 0:
            return std::uint8_t(48 + Below(random, 16));
        case 1:
            return std::uint8_t(Below(random, 48));
        default:
            // The clamp keeps the divisor above zero for an empty palette, and the result a
            // literal when the count is over 48.
            return std::uint8_t(Below(random, std::clamp(colours, 1, 48)));
    }
}

// A whole tile record: magic, edges, a palette and codes that cover the tile, or stop short.
Bytes FreshRecord(Random& random) {
    // One record in four draws from 0 to 69 colours, which includes no palette and more colours
    // than the 48 literals can name.
    const int colours = Below(random, 4) == 0 ? Below(random, 70) : 1 + Below(random, 48);
    Bytes record(kRecordHeaderBytes, 0);
    std::memcpy(record.data(), "BQM", 3);
    for (std::size_t at = 8; at < 24; at += 4) PutInt32(&record[at], std::int32_t(random()));
    record[kColourCountAt] = std::uint8_t(colours);
    for (int i = 0; i < 2 * colours; ++i) record.push_back(std::uint8_t(random()));
    std::vector<std::uint8_t> codes;
    const int pixels = Below(random, 8) == 0 ? Below(random, kTilePixels) : kTilePixels + Below(random, 64);
    for (int covered = 0; covered < pixels;) {
        const std::uint8_t code = Below(random, 3) == 0 ? SomeCode(random, colours) : std::uint8_t(63);
        codes.push_back(code);
        // A literal covers one pixel, codes 48 to 63 a run of 1 to 16. Favouring 63 keeps records
        // small: a whole tile takes 4096 such codes, or 3072 bytes. The last run may pass the
        // target by up to 15 pixels.
        covered += code < 48 ? 1 : code - 47;
    }
    const Bytes packed = fixture::PackCodes(codes);
    record.insert(record.end(), packed.begin(), packed.end());
    return record;
}

void MutateCodes(Bytes& record, Random& random) {
    if (record.size() < kRecordHeaderBytes) return;
    const int colours = ColourCount(record);
    // The count may claim more palette than the record has. With 100 bytes and 60 colours the
    // codes would start at 146, so the start is held at 100 and the stream is empty.
    const std::size_t streamAt = std::min(record.size(), kRecordHeaderBytes + 2 * std::size_t(colours));
    std::vector<std::uint8_t> codes = Unpack(record, streamAt);
    const int edits = 1 + Below(random, 8);
    for (int e = 0; e < edits; ++e) {
        // With no codes left the position is 0, where inserting and truncating still work;
        // overwriting and erasing are skipped.
        const std::size_t at = codes.empty() ? 0 : std::size_t(Below(random, int(codes.size())));
        switch (Below(random, 5)) {
            case 0:
                if (!codes.empty()) codes[at] = SomeCode(random, colours);
                break;
            case 1:
                codes.insert(codes.begin() + std::ptrdiff_t(at), SomeCode(random, colours));
                break;
            case 2:
                if (!codes.empty()) codes.erase(codes.begin() + std::ptrdiff_t(at));
                break;
            case 3:
                codes.resize(at);
                break;  // the stream ends early
            default:
                codes.insert(codes.begin() + std::ptrdiff_t(at), std::size_t(1 + Below(random, 64)), 63);
                break;
        }
    }
    record.resize(streamAt);
    const Bytes packed = fixture::PackCodes(codes);
    record.insert(record.end(), packed.begin(), packed.end());
}

void MutateRecord(MapParts& parts, Random& random, std::size_t maxSize) {
    if (parts.records.empty()) return;
    const std::size_t i = std::size_t(Below(random, int(parts.records.size())));
    Bytes& record = parts.records[i];
    // An entry outside the file is brought back in, or the changed record would have no entry
    // pointing at it.
    parts.outside[i] = false;
    switch (Below(random, 6)) {
        case 0: {  // raw bytes of the record, palette and codes alike
            const std::size_t size = record.size();
            // LLVMFuzzerMutate works in place, so the record needs spare room first: 100 bytes get
            // 264, within maxSize, and an empty record gets 64. The second resize cuts it to the
            // size returned.
            record.resize(std::min(maxSize, size * 2 + 64));
            record.resize(LLVMFuzzerMutate(record.data(), size, record.size()));
            break;
        }
        case 1: {  // the colour count
            static constexpr std::uint16_t kCounts[] = {0, 1, 2, 3, 47, 48, 49, 60, 255, 0xFFFF};
            if (record.size() < kRecordHeaderBytes) record.resize(kRecordHeaderBytes);
            // Only the count changes, so the border between palette and codes moves: going from 1
            // to 3 colours turns the first four code bytes into palette.
            const std::uint16_t count = Below(random, 4) == 0 ? std::uint16_t(random()) : kCounts[Below(random, 10)];
            record[kColourCountAt] = std::uint8_t(count);
            record[kColourCountAt + 1] = std::uint8_t(count >> 8);
            break;
        }
        case 2:
            MutateCodes(record, random);
            break;
        // The XOR value is never zero, so the magic does change. The cut may leave anything from
        // no bytes to the whole record.
        case 3:  // the magic, or a record cut short
            if (Below(random, 2) == 0 && record.size() >= 3)
                record[std::size_t(Below(random, 3))] ^= std::uint8_t(1 + Below(random, 255));
            else
                record.resize(std::size_t(Below(random, int(record.size()) + 1)));
            break;
        default:
            record = FreshRecord(random);
            break;
    }
}

void MutateGrid(MapParts& parts, Random& random) {
    const int cols = Below(random, 5), rows = Below(random, 5);
    const std::size_t tiles = std::size_t(cols * rows);
    // Records stay in table order, not at their column and row: going from 4 by 1 to 2 by 2 keeps
    // all four but moves the last two to the second row.
    while (parts.records.size() < tiles) {
        parts.records.push_back(parts.records.empty() || Below(random, 2) == 0
                                    ? FreshRecord(random)
                                    : parts.records[std::size_t(Below(random, int(parts.records.size())))]);
        parts.outside.push_back(false);
    }
    parts.records.resize(tiles);
    parts.outside.resize(tiles);
    PutInt32(&parts.header[4], cols);
    PutInt32(&parts.header[8], rows);
}

void MutateBounds(MapParts& parts, Random& random) {
    static constexpr std::int32_t kValues[] = {
        90000000, -90000000, 89999999,  -89999999,  85051129,   -85051129,      0,
        1,        -1,        180000000, -180000000, 2147483647, -2147483647 - 1};
    const std::size_t field = 12 + 4 * std::size_t(Below(random, 4));
    std::int32_t value;
    switch (Below(random, 3)) {
        case 0:
            value = kValues[Below(random, int(std::size(kValues)))];
            break;
        case 1:
            value = GetInt32(&parts.header[12 + 4 * std::size_t(Below(random, 4))]);
            break;  // equal bounds
        default:    // a small step, wrapping at the ends of the range
            // Added as unsigned because signed overflow is undefined; 2147483647 plus 1 becomes
            // -2147483648.
            value =
                std::int32_t(std::uint32_t(GetInt32(&parts.header[field])) + std::uint32_t(Below(random, 2001) - 1000));
            break;
    }
    PutInt32(&parts.header[field], value);
    if (Below(random, 8) == 0) parts.header[28] = std::uint8_t(random());  // the level
}

void MutateTable(MapParts& parts, Random& random) {
    if (parts.records.empty()) return;
    const std::size_t i = std::size_t(Below(random, int(parts.records.size())));
    if (Below(random, 3) == 0) {
        // An entry sent outside keeps its bytes, which Serialize still writes. One parsed as
        // outside has none, so it needs a fresh record on its way back.
        parts.outside[i] = !parts.outside[i];
        if (!parts.outside[i] && parts.records[i].empty()) parts.records[i] = FreshRecord(random);
    } else {
        const std::size_t j = std::size_t(Below(random, int(parts.records.size())));
        // Copies the contents, not the offset, so the file holds the record twice.
        parts.records[i] = parts.records[j];
        parts.outside[i] = parts.outside[j];
    }
}

MapParts FreshMap(Random& random) {
    MapParts parts;
    std::memcpy(parts.header.data(), "QMFT", 4);
    PutInt32(&parts.header[12], 60000000);
    PutInt32(&parts.header[16], 40000000);
    PutInt32(&parts.header[20], 10000000);
    PutInt32(&parts.header[24], 30000000);
    MutateGrid(parts, random);
    return parts;
}

}  // namespace

std::size_t MutateMapFile(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed) {
    Random random(seed);
    MapParts parts;
    const bool parsed = Parse(data, size, parts);
    // Half of the inputs that do not parse are replaced by a fresh map, so structured changes
    // start even from an empty corpus.
    if (!parsed && Below(random, 2) == 0) return LLVMFuzzerMutate(data, size, maxSize);
    if (parsed && Below(random, 8) == 0) return LLVMFuzzerMutate(data, size, maxSize);
    if (!parsed) parts = FreshMap(random);

    switch (Below(random, 10)) {
        case 0:
            MutateGrid(parts, random);
            break;
        case 1:
            MutateBounds(parts, random);
            break;
        case 2:
            MutateTable(parts, random);
            break;
        default:
            MutateRecord(parts, random, maxSize);
            break;
    }
    const Bytes out = Serialize(parts);
    // The parts hold copies, so data is still the untouched input here and can be mutated raw
    // instead.
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::copy(out.begin(), out.end(), data);
    return out.size();
}
