#include "mapformat/tile_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mapformat {
namespace {

constexpr std::uint8_t kCodeMask = 0x3F;
constexpr std::uint8_t kRunIdle = kFirstRunCode - 1;  // RunCount once a run is delivered

// Steps before the code stream: magic, palette, decoder registers. Returns the outcome so
// far and whether the record has codes to decode at all.
MapOutcome Prepare(std::span<const std::uint8_t> record, TileDecoderState& s, bool& decode) {
    std::array<std::uint8_t, kRecordHeaderBytes> header{};
    if (!record.empty()) std::memcpy(header.data(), record.data(), std::min(record.size(), header.size()));
    const std::uint16_t n = ReadUint16(&header[kColourCountOffset]);
    const bool magic = record.size() >= kRecordHeaderBytes && HasMagic(header.data(), kTileMagic);

    s.RecordBuffer = record;
    s.StreamEnded = false;
    if (magic) {
        s.Palette.fill(0);
        const std::size_t available = (record.size() - kRecordHeaderBytes) / 2;
        const std::size_t loaded = std::min({std::size_t(n), std::size_t(kMaxPaletteEntries), available});
        for (std::size_t i = 0; i < loaded; ++i)
            s.Palette[i] = PixelFromColour(ReadUint16(&record[kRecordHeaderBytes + 2 * i]));
    }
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

std::uint64_t LoadUint64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    }
    return value;
}

// Bit 4 of each of eight 6-bit codes; a code is a run when bits 4 and 5 are both set.
constexpr std::uint64_t kRunBits = [] {
    std::uint64_t bits = 0;
    for (int m = 0; m < 8; ++m) bits |= std::uint64_t(1) << (kCodeBits * m + 4);
    return bits;
}();

// Whether one of the first `count` codes (0..8) packed in `group` is a run.
bool HasRun(std::uint64_t group, int count) {
    const std::uint64_t first = (std::uint64_t(1) << (kCodeBits * count)) - 1;
    return (group & (group >> 1) & kRunBits & first) != 0;
}

// Four pixels, stored as one vector.
using PixelQuad = std::uint32_t __attribute__((vector_size(16)));

void StoreQuad(std::uint32_t* at, PixelQuad quad) {
    std::memcpy(at, &quad, sizeof quad);
}

// Pixels a code yields in a row with room: 1 for a literal, code - 47 for a run.
constexpr auto kLength = [] {
    std::array<std::uint8_t, 64> length{};
    for (int code = 0; code < 64; ++code)
        length[std::size_t(code)] = std::uint8_t(code < kFirstRunCode ? 1 : code - kRunIdle);
    return length;
}();

// How many pixels two consecutive codes yield, indexed by the twelve stream bits that hold
// them, the first code in the low six.
struct CodePair {
    std::uint8_t firstLength;  // pixels of the first code
    std::uint8_t length;       // pixels of both
};

constexpr auto kCodePairs = [] {
    std::array<CodePair, 4096> pairs{};
    for (int bits = 0; bits < 4096; ++bits) {
        const int firstLength = kLength[std::size_t(bits & 0x3F)];
        pairs[std::size_t(bits)] = {std::uint8_t(firstLength),
                                    std::uint8_t(firstLength + kLength[std::size_t(bits >> 6)])};
    }
    return pairs;
}();

// The twelve bits of pair k (0..3) of a group of six bytes.
std::size_t PairBits(const std::uint8_t* group, int k) {
    const int at = 3 * k / 2;  // 0, 1, 3, 4
    const std::size_t word = std::size_t(group[at] | (group[at + 1] << 8));
    return k % 2 == 0 ? word & 0xFFF : word >> 4;
}

// Writes stream pixels into the bitmap's rows: stream row i is bitmap row 255 - i, so the
// memory just past a stream row's end is the start of the row written before it.
//
// Careful mode (the first and last stream rows, and wherever the stream or tile ends) may
// store 16 pixels for a code of fewer only where the row has room, and lets the next code
// overwrite the surplus. Quick mode (every other row) decodes two codes per step from a
// table, or sixteen per vector step where the processor has AVX-512 VBMI, and stores without
// a bounds check: up to kSlack pixels past the row end land at the start of the finished row
// below, which is saved when the row begins and put back when it ends; the pixels that did
// belong to the next row move to its start.
// Finish gives whatever the stream did not reach the 0x7F fill.
class RowWriter {
public:
    RowWriter(std::uint32_t* pixels, const std::array<std::uint32_t, kMaxPaletteEntries>& palette, bool wide)
        : wide_(wide),
          pixels_(pixels),
          at_(pixels + kTilePixels - kTileSide),
          rowEnd_(pixels + kTilePixels),
          roomyEnd_(rowEnd_ - kMaxRun),
          palette_(palette) {
        for (std::size_t i = 0; i < palette.size(); ++i) quads_[i] = PixelQuad{} + palette[i];
    }

    // Room for a 16-pixel store in the current row.
    bool Roomy() const { return at_ <= roomyEnd_; }
    // Pixels still to come; a finished row counts as left behind.
    int Remaining() const { return int(rowEnd_ - at_) + int(rowEnd_ - kTileSide - pixels_); }

    // `count` (1..16) pixels of palette entry `index`; only while Roomy. A row it completes
    // is left for Fill to step past. Plain 32-bit stores (the compiler pairs them into
    // vector stores) cannot alias the positions, which then stay in registers.
    void Overwrite(int index, int count) {
        const std::uint32_t value = palette_[std::size_t(index)];
        for (int i = 0; i < 4; ++i) at_[i] = value;
        if (count > 4) {
            for (int i = 4; i < kMaxRun; ++i) at_[i] = value;
        }
        at_ += count;
    }
    // `count` pixels of `value`, at most Remaining(), across rows.
    void Fill(std::uint32_t value, int count) {
        while (count > 0) {
            if (at_ == rowEnd_) NextRow();
            const int n = std::min(count, int(rowEnd_ - at_));
            at_ = std::fill_n(at_, n, value);
            count -= n;
        }
    }
    void FillEntry(int index, int count) { Fill(palette_[std::size_t(index)], count); }
    void Put(std::uint32_t value) { Fill(value, 1); }

    // Decodes whole groups of eight codes (six bytes) in quick mode while the row allows it
    // and data[pos + 8] is in the record; returns the new pos. `last` is the palette index
    // of the last literal; `sawRun` is set if a run was used.
    std::size_t QuickGroups(const std::uint8_t* data, std::size_t pos, std::size_t size, std::uint8_t& last,
                            bool& sawRun) {
        if (!EnterQuick()) return pos;
        Quick start{at_, rowEnd_, last, 0};
        bool done = false;
#if defined(__x86_64__)
        if (wide_) done = WideBlocks(data, pos, size, start);
#else
        static_cast<void>(wide_);
#endif
        Quick q = start;  // a copy whose address is not taken, kept in registers
        while (!done && pos + 8 <= size) {
            done = QuickGroup(data + pos, q);
            pos += 6;
        }
        at_ = q.at;
        LeaveQuick();
        last = std::uint8_t(q.lastEntry);
        sawRun = sawRun || (q.runs & kRunBits) != 0;
        return pos;
    }

    void Finish() {
        // The rows above, then the rest of this row with any surplus of the last store.
        std::uint32_t* rowStart = rowEnd_ - kTileSide;
        std::memset(pixels_, kFillByte, std::size_t(rowStart - pixels_) * 4);
        std::fill(at_, rowEnd_, kGreyPixel);
    }

private:
    static constexpr int kMaxRun = 16;
    // Pixels a quick step stores for each of its two codes unless they make more together.
    static constexpr int kQuickStore = 4;
    static_assert(kQuickStore == sizeof(PixelQuad) / 4);
    // Most pixels a quick step stores past the row end: two codes of 16 from one before it
    // (2 * kMaxRun), or a block of WideBlocks, which ends less than kWideReach pixels past it,
    // with a quad's surplus.
    static constexpr int kSlack = 64;
    static constexpr int kWideReach = kSlack - (kQuickStore - 1);
    static_assert(kSlack >= 2 * kMaxRun);

    std::uint32_t* lastRowEnd() const {
        return pixels_ + kTileSide;
    }

    // Quick mode's registers, kept in locals by its loops.
    struct Quick {
        std::uint32_t* at;
        std::uint32_t* rowEnd;
        // The palette entry of the last literal, carried from pair to pair in a register: a
        // run takes it, a literal replaces it, and no pair waits on a store of the one before.
        std::size_t lastEntry;
        std::uint64_t runs;  // some code's bits 4 and 5 both set at a kRunBits position: a run
    };

    // One group of eight codes (six bytes, eight loaded) in quick mode, two codes per table
    // step; true once the row reached is the last, which is for careful mode.
    __attribute__((always_inline)) bool QuickGroup(const std::uint8_t* group, Quick& q) {
        const std::uint64_t bits = LoadUint64(group);
        q.runs |= bits & (bits >> 1);
        auto step = [&](int k) __attribute__((always_inline)) {
            const std::size_t codes = PairBits(group, k);
            const CodePair& pair = kCodePairs[codes];
            const std::size_t first = codes & kCodeMask, second = codes >> kCodeBits;
            const std::size_t firstEntry = first < kFirstRunCode ? first : q.lastEntry;
            q.lastEntry = second < kFirstRunCode ? second : firstEntry;
            const PixelQuad a = quads_[firstEntry], b = quads_[q.lastEntry];
            // One quad for each code covers both unless they make more than four pixels;
            // a longer pair gets sixteen of each. The second code's stores come last.
            StoreQuad(q.at, a);
            if (pair.length > kQuickStore) [[unlikely]] {
                StoreQuad(q.at + 4, a);
                StoreQuad(q.at + 8, a);
                StoreQuad(q.at + 12, a);
                std::uint32_t* more = q.at + pair.firstLength;
                StoreQuad(more + 4, b);
                StoreQuad(more + 8, b);
                StoreQuad(more + 12, b);
            }
            StoreQuad(q.at + pair.firstLength, b);
            q.at += pair.length;
            if (q.at >= q.rowEnd) [[unlikely]] {
                q.at = QuickNextRow<2 * kMaxRun>(q.at);
                q.rowEnd = rowEnd_;
            }
        };
        step(0);
        step(1);
        step(2);
        step(3);
        return q.rowEnd == lastRowEnd();
    }

    // QuickGroup out of line, for the blocks of WideBlocks that reach too far: inlined, it
    // takes registers that the vector loop needs.
    __attribute__((noinline)) bool QuickGroupApart(const std::uint8_t* group, Quick& q) {
        return QuickGroup(group, q);
    }

#if defined(__x86_64__)
#define TESSELLOR_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512cd,avx512vbmi,bmi,bmi2")))
// GCC 12 takes the intrinsics' deliberately undefined pass-through operands for uninitialised
// values once they are inlined into a function with a target attribute.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
    // The quad of code J of a block: its pixel four times, stored at its start.
    template <int J>
    TESSELLOR_WIDE_TARGET __attribute__((always_inline)) static void PutCode(std::uint32_t* base,
                                                                             const std::uint8_t* starts,
                                                                             __m512i values) {
        const __m128i quad = _mm_shuffle_epi32(_mm512_extracti32x4_epi32(values, J / 4), (J % 4) * 0x55);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base + starts[J]), quad);
    }
    template <int... J>
    TESSELLOR_WIDE_TARGET __attribute__((always_inline)) static void PutCodes(std::uint32_t* base,
                                                                              const std::uint8_t* starts,
                                                                              __m512i values,
                                                                              std::integer_sequence<int, J...>) {
        (PutCode<J>(base, starts, values), ...);
    }

    // Quick mode sixteen codes (twelve bytes) at a time while data[pos + 16] is in the record:
    // vector steps find every code's pixel and start, then each code gets one quad store and
    // each run longer than a quad one exact masked store after them. A block that would end
    // kWideReach or more past the row end goes through QuickGroup. Returns QuickGroup's
    // verdict, with `cursor` (the record position) moved on.
    TESSELLOR_WIDE_TARGET bool WideBlocks(const std::uint8_t* data, std::size_t& cursor, std::size_t size, Quick& q) {
        // Bytes 0-5 of the block to the low half, 6-11 to the high one, then eight 6-bit
        // fields from each half.
        const __m128i spread = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 5, 5, 6, 7, 8, 9, 10, 11, 11, 11);
        const __m128i fields = _mm_set1_epi64x(0x2A241E18120C0600);
        __m128i codeMask = _mm_set1_epi8(kCodeMask), runIdle = _mm_set1_epi8(kRunIdle), one = _mm_set1_epi8(1);
        __m128i firstRun = _mm_set1_epi8(char(kFirstRunCode)), quadLength = _mm_set1_epi8(kQuickStore);
        // Lane j: the literals among codes 0..j of the block.
        __m512i upTo = _mm512_setr_epi32(0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF,
                                         0x3FFF, 0x7FFF, 0xFFFF);
        __m512i lane31 = _mm512_set1_epi32(31), lane15 = _mm512_set1_epi32(15), bit5 = _mm512_set1_epi32(32);
        // Opaque to the compiler, which would otherwise make the constants again in the loop
        // from general registers rather than keep them in vector ones.
        __asm__("" : "+v"(lane31), "+v"(lane15), "+v"(bit5), "+v"(upTo));
        __asm__("" : "+v"(codeMask), "+v"(runIdle), "+v"(one), "+v"(firstRun), "+v"(quadLength));
        const __m512i p0 = _mm512_loadu_si512(palette_.data()), p1 = _mm512_loadu_si512(palette_.data() + 16),
                      p2 = _mm512_loadu_si512(palette_.data() + 32);
        constexpr std::uint64_t kBytes = 0x0101010101010101;
        // Copies that the loop keeps in registers.
        std::size_t pos = cursor;
        std::uint32_t* at = q.at;
        std::uint32_t* rowEnd = q.rowEnd;
        unsigned runs = 0;
        __m512i last = _mm512_set1_epi32(int(q.lastEntry));
        bool done = false;
        while (pos + 16 <= size) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
            const __m128i codes =
                _mm_and_si128(_mm_multishift_epi64_epi8(fields, _mm_shuffle_epi8(raw, spread)), codeMask);
            const __m128i lengths = _mm_max_epu8(_mm_subs_epu8(codes, runIdle), one);
            // Starts as byte sums of the lengths before each code, per half of eight (at
            // most 128 pixels, so no byte carries into the next).
            const auto low = std::uint64_t(_mm_cvtsi128_si64(lengths));
            const auto high = std::uint64_t(_mm_extract_epi64(lengths, 1));
            std::uint32_t* const middle = at + ((low * kBytes) >> 56);
            std::uint32_t* const end = middle + ((high * kBytes) >> 56);
            if (end >= rowEnd + kWideReach) [[unlikely]] {
                q.at = at;
                q.rowEnd = rowEnd;
                q.lastEntry = std::size_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(last)));
                pos += 6;
                done = QuickGroupApart(data + pos - 6, q);
                if (!done) {
                    pos += 6;
                    done = QuickGroupApart(data + pos - 6, q);
                }
                at = q.at;
                rowEnd = q.rowEnd;
                last = _mm512_set1_epi32(int(q.lastEntry));
                if (done) break;
                continue;
            }
            pos += 12;
            // Each code's palette entry: the last literal at or before it, else the one
            // carried in.
            const __mmask16 literals = _mm_cmplt_epu8_mask(codes, firstRun);
            runs |= ~unsigned(literals) & 0xFFFF;
            const __m512i from =
                _mm512_sub_epi32(lane31, _mm512_lzcnt_epi32(_mm512_and_si512(_mm512_set1_epi32(literals), upTo)));
            const __m512i entries = _mm512_permutex2var_epi32(_mm512_cvtepu8_epi32(codes), from, last);
            last = _mm512_permutexvar_epi32(lane15, entries);
            const __m512i values = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(entries, bit5),
                                                           _mm512_permutex2var_epi32(p0, entries, p1),
                                                           _mm512_permutexvar_epi32(entries, p2));
            // The starts go through memory: one load each, where taking them out of a
            // register would cost two more instructions per code.
            alignas(64) std::array<std::uint64_t, 2> startBytes = {low * (kBytes << 8), high * (kBytes << 8)};
            __asm__("" : "+m"(startBytes));
            const auto* starts = reinterpret_cast<const std::uint8_t*>(startBytes.data());
            PutCodes(at, starts, values, std::integer_sequence<int, 0, 1, 2, 3, 4, 5, 6, 7>{});
            PutCodes(middle, starts, values, std::integer_sequence<int, 8, 9, 10, 11, 12, 13, 14, 15>{});
            // Runs longer than a quad, each with one exact store after the quads.
            for (unsigned runsLeft = _mm_cmpgt_epu8_mask(lengths, quadLength); runsLeft != 0;
                 runsLeft &= runsLeft - 1) {
                const int j = std::countr_zero(runsLeft);
                const unsigned count = unsigned((j < 8 ? low : high) >> (8 * (j % 8))) & 0xFF;
                _mm512_mask_storeu_epi32((j < 8 ? at : middle) + starts[j], __mmask16((1u << count) - 1),
                                         _mm512_permutexvar_epi32(_mm512_set1_epi32(j), values));
            }
            at = end;
            if (at >= rowEnd) [[unlikely]] {
                at = QuickNextRow<kWideReach>(at);
                rowEnd = rowEnd_;
                if (rowEnd == lastRowEnd()) {
                    done = true;
                    break;
                }
            }
        }
        cursor = pos;
        q.at = at;
        q.rowEnd = rowEnd;
        q.lastEntry = std::size_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(last)));
        q.runs |= runs != 0 ? kRunBits : 0;
        return done;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef TESSELLOR_WIDE_TARGET
#endif

    // Quick mode needs a finished row below (not the first stream row) and a tile end that
    // a group cannot reach (not the last).
    bool EnterQuick() {
        if (rowEnd_ == pixels_ + kTilePixels || rowEnd_ == lastRowEnd()) return false;
        Save();
        return true;
    }
    void LeaveQuick() {
        Restore();
    }

    // The start of the finished row below, as far as quick mode's stores reach past the row
    // end: the portable steps reach less far, and copy less.
    void Save() {
        if (wide_)
            std::memcpy(saved_.data(), rowEnd_, kSlack * sizeof(std::uint32_t));
        else
            std::memcpy(saved_.data(), rowEnd_, 2 * kMaxRun * sizeof(std::uint32_t));
    }
    void Restore() {
        if (wide_)
            std::memcpy(rowEnd_, saved_.data(), kSlack * sizeof(std::uint32_t));
        else
            std::memcpy(rowEnd_, saved_.data(), 2 * kMaxRun * sizeof(std::uint32_t));
    }

    // `at` has passed the row end by at most kReach pixels: those past it start the next row
    // up. A fixed size is copied as a few vectors; what lies past `at` is junk that the next
    // pixels or Finish overwrite.
    template <int kReach>
    std::uint32_t* QuickNextRow(std::uint32_t* at) {
        static_assert(kReach <= kSlack);
        const std::ptrdiff_t over = at - rowEnd_;
        std::uint32_t* next = rowEnd_ - 2 * kTileSide;
        std::memcpy(next, rowEnd_, kReach * sizeof(std::uint32_t));
        Restore();
        rowEnd_ -= kTileSide;
        Save();
        roomyEnd_ = rowEnd_ - kMaxRun;
        return next + over;
    }

    void NextRow() {
        if (rowEnd_ - kTileSide == pixels_) return;  // the tile is complete
        rowEnd_ -= kTileSide;
        roomyEnd_ = rowEnd_ - kMaxRun;
        at_ = rowEnd_ - kTileSide;
    }

    const bool wide_;  // quick mode may use WideBlocks
    std::uint32_t* const pixels_;
    std::uint32_t* at_;        // next pixel
    std::uint32_t* rowEnd_;    // end of the row being written
    std::uint32_t* roomyEnd_;  // last position with room for a 16-pixel store
    const std::array<std::uint32_t, kMaxPaletteEntries>& palette_;
    std::array<PixelQuad, kMaxPaletteEntries> quads_;  // each palette entry four times
    std::array<std::uint32_t, kSlack> saved_;          // the start of the row below
};

// Only counts, and notes the highest palette entry drawn; CheckRecord runs the same loop as
// the decoder through it.
class NullWriter {
public:
    explicit NullWriter(const TileDecoderState& state) : state_(state) {}
    bool Roomy() const { return remaining_ >= 16; }
    int Remaining() const { return remaining_; }
    void Overwrite(int index, int count) {
        highest_ = std::max(highest_, index);
        remaining_ -= count;
    }
    void FillEntry(int index, int count) { Overwrite(index, count); }
    // The per-pixel steps leave the pixel's entry in LastIndex.
    void Put(std::uint32_t) { Overwrite(state_.LastIndex, 1); }
    // Every code goes through the steps above, which see each entry drawn.
    std::size_t QuickGroups(const std::uint8_t*, std::size_t pos, std::size_t, std::uint8_t&, bool&) { return pos; }
    void Finish() {}
    int Highest() const { return highest_; }

private:
    const TileDecoderState& state_;
    int remaining_ = kTilePixels;
    int highest_ = -1;
};

// The fast loop: eight codes from each six bytes while eight bytes can be loaded, then the
// per-pixel steps for the last few bytes. Leaves `s` exactly as the per-pixel loop would.
template <class Writer>
void DecodeCodes(TileDecoderState& s, Writer& out) {
    const std::uint8_t* data = s.RecordBuffer.data();
    const std::size_t size = s.RecordBuffer.size();
    std::size_t pos = std::size_t(s.CodePos);
    std::uint8_t last = 0;
    bool sawRun = false;      // a run code was used before the current group
    std::uint8_t cutRun = 0;  // RunCount of a run that the tile's end cut short
    auto runCount = [&](bool runInGroup) {
        return cutRun != 0 ? cutRun : (sawRun || runInGroup) ? kRunIdle : std::uint8_t(0);
    };

    while (true) {
        pos = out.QuickGroups(data, pos, size, last, sawRun);
        if (pos + 8 > size) break;
        const std::uint64_t group = LoadUint64(data + pos);
        pos += 6;
        // Code k (1..8) of the group; true when the tile was already complete before it.
        auto step = [&](int k) __attribute__((always_inline)) {
            const auto code = std::uint8_t((group >> (kCodeBits * (k - 1))) & kCodeMask);
            const int length = kLength[code];
            if (out.Roomy()) [[likely]] {
                // Without a branch: literal and run codes come unpredictably mixed.
                const std::uint32_t keep = std::uint32_t(code < kFirstRunCode) - 1u;  // all ones for a run
                last = std::uint8_t((code & ~keep) | (last & keep));
                out.Overwrite(last, length);
                return false;
            }
            if (out.Remaining() == 0) {
                // The per-pixel reader would have fetched only the bytes that the k - 1
                // codes before this one needed.
                const int used = k - 1;
                const int fetched = (3 * used + 3) / 4;
                s.CodePos = std::int32_t(pos - 6 + std::size_t(fetched));
                s.BitCount = 8 * fetched - kCodeBits * used;
                s.BitBuffer = std::uint32_t(group >> (kCodeBits * used)) & ((1u << s.BitCount) - 1);
                s.LastIndex = last;
                s.RunCount = runCount(HasRun(group, used));
                return true;
            }
            if (code < kFirstRunCode) last = code;
            const int n = std::min(length, out.Remaining());
            out.FillEntry(last, n);
            if (n < length) cutRun = std::uint8_t(kRunIdle + (length - n));
            return false;
        };
        if (step(1) || step(2) || step(3) || step(4) || step(5) || step(6) || step(7) || step(8)) {
            out.Finish();
            return;
        }
        sawRun = sawRun || HasRun(group, 8);
    }
    s.CodePos = std::int32_t(pos);
    s.BitBuffer = 0;
    s.BitCount = 0;
    s.LastIndex = last;
    s.RunCount = runCount(false);
    while (out.Remaining() > 0) {
        const std::uint32_t value = s.NextPixel();
        if (s.StreamEnded) break;
        out.Put(value);
    }
    out.Finish();
}

// Whether this processor runs RowWriter::WideBlocks.
bool HasWideBlocks() {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512cd") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2");
    return wide;
#else
    return false;
#endif
}

}  // namespace

std::uint8_t TileDecoderState::ReadCode() {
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
    RunCount = std::uint8_t(code - 1);
    return Palette[LastIndex];
}

MapOutcome DecodeTile(std::span<const std::uint8_t> record, TilePixels pixels, TileDecoderState& state,
                      DecodePath path) {
    bool decode = false;
    MapOutcome outcome = Prepare(record, state, decode);
    if (!decode || path == DecodePath::PerPixel) std::memset(pixels.data(), kFillByte, pixels.size_bytes());
    if (!decode) return outcome;

    if (path != DecodePath::PerPixel) {
        RowWriter out(pixels.data(), state.Palette, path == DecodePath::Fast && HasWideBlocks());
        DecodeCodes(state, out);  // the writer fills what the stream leaves itself
    } else {
        for (int i = 0; i < kTileSide && !state.StreamEnded; ++i) {
            for (int j = 0; j < kTileSide; ++j) {
                const std::uint32_t value = state.NextPixel();
                if (state.StreamEnded) break;
                pixels[std::size_t((kTileSide - 1 - i) * kTileSide + j)] = value;
            }
        }
    }
    if (state.StreamEnded && outcome == MapOutcome::Ok) outcome = MapOutcome::StreamEndsEarly;
    return outcome;
}

RecordCheck CheckRecord(std::span<const std::uint8_t> record) {
    TileDecoderState state;
    bool decode = false;
    RecordCheck check;
    check.outcome = Prepare(record, state, decode);
    if (!decode) return check;
    NullWriter out(state);
    DecodeCodes(state, out);
    if (state.StreamEnded && check.outcome == MapOutcome::Ok) check.outcome = MapOutcome::StreamEndsEarly;
    check.highestEntry = out.Highest();
    return check;
}

MapOutcome CheckTileRecord(std::span<const std::uint8_t> record) {
    return CheckRecord(record).outcome;
}

}  // namespace mapformat
