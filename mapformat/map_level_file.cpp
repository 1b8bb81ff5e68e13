// One open map level file: header, offset table, record location and tile decoding.
#include "mapformat/map_level_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace mapformat {
namespace {

// Appends `count` table entries read from `file` at `offset` to `table` (reserved already),
// through a small buffer so that the table's storage is written once, never zero-filled
// first. False when the file ends before the last entry.
bool ReadTable(const ByteSource& file, std::int64_t offset, std::size_t count, std::vector<std::int32_t>& table) {
    constexpr std::size_t kChunkEntries = 16384;  // 64 KiB, stays in the cache
    std::array<std::int32_t, kChunkEntries> chunk;
    while (count > 0) {
        const std::size_t entries = std::min(count, kChunkEntries);
        const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(chunk.data()), entries * 4);
        // A short read fails the whole table. Entries from earlier chunks stay in `table`, and the
        // caller drops them by closing.
        if (file.ReadAt(offset, bytes) < bytes.size()) return false;
        // Stored numbers are little-endian, so the bytes read in place are already the values on a
        // little-endian host. A big-endian one rebuilds each entry.
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < entries; ++i)
                chunk[i] = ReadInt32(reinterpret_cast<const std::uint8_t*>(&chunk[i]));
        }
        table.insert(table.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(entries));
        offset += std::int64_t(bytes.size());
        count -= entries;
    }
    return true;
}

}  // namespace

bool ByteFile::Open(const std::string& path) {
    Close();
    // Non-blocking so that a named pipe cannot stall the open; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    // Checking the descriptor rather than the path ensures that the file tested is the one that
    // was opened. A directory can be opened read-only too, and is turned away here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // The size is taken once, so Size() does not follow a file that grows or shrinks later; ReadAt
    // then just returns fewer bytes.
    size_ = std::int64_t(info.st_size);
    return true;
}

void ByteFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

std::size_t ByteFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (fd_ >= 0 && offset >= 0 && done < out.size()) {
        // pread takes its own offset and leaves the descriptor's file position alone, which lets
        // several threads share one descriptor. It may return less than asked, hence the loop.
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset) + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the file. A read error also ends the loop, so the caller sees both as
        // a short count.
        if (got <= 0) break;
        done += std::size_t(got);
    }
    return done;
}

double MicroDegreesToDegrees(std::int32_t microDegrees) {
    // 1e-6L is the 64-bit-significand value nearest to one millionth.
    constexpr long double kMicro = 1e-6L;
    const long double product = static_cast<long double>(microDegrees) * kMicro;
    return static_cast<double>(product);
}

bool SameBounds(const MapLevelHeader& a, const MapLevelHeader& b) {
    return a.TopMicro == b.TopMicro && a.BottomMicro == b.BottomMicro && a.LeftMicro == b.LeftMicro &&
           a.RightMicro == b.RightMicro;
}

MapOutcome MapLevelFile::Open(const std::string& path) {
    // Closing first means a failed open leaves no map open, not the previous one.
    Close();
    if (!file_.Open(path)) return MapOutcome::CannotOpen;
    source_ = &file_;
    return ReadHeaderAndTable();
}

MapOutcome MapLevelFile::Open(std::unique_ptr<ByteSource> source) {
    Close();
    if (source == nullptr) return MapOutcome::CannotOpen;
    adopted_ = std::move(source);
    source_ = adopted_.get();
    return ReadHeaderAndTable();
}

MapOutcome MapLevelFile::ReadHeaderAndTable() {
    // Close() empties a header or table that is already partly filled and destroys an adopted
    // source. The reference `file` is then dangling, so each refusal has to return at once.
    const auto refuse = [this](MapOutcome why) {
        Close();
        return why;
    };
    const ByteSource& file = *source_;
    std::array<std::uint8_t, kFileHeaderBytes> bytes{};
    if (file.ReadAt(0, bytes) < bytes.size()) return refuse(MapOutcome::HeaderTooShort);
    if (!HasMagic(bytes.data(), kFileMagic)) return refuse(MapOutcome::NoFileMagic);

    MapLevelHeader& h = header_;
    h.TopMicro = ReadInt32(&bytes[kTopOffset]);
    h.BottomMicro = ReadInt32(&bytes[kBottomOffset]);
    h.LeftMicro = ReadInt32(&bytes[kLeftOffset]);
    h.RightMicro = ReadInt32(&bytes[kRightOffset]);
    h.Top = MicroDegreesToDegrees(h.TopMicro);
    h.Bottom = MicroDegreesToDegrees(h.BottomMicro);
    h.Left = MicroDegreesToDegrees(h.LeftMicro);
    h.Right = MicroDegreesToDegrees(h.RightMicro);
    h.Level = bytes[kLevelOffset];
    const auto* title = reinterpret_cast<const char*>(&bytes[kTitleOffset]);
    // The length is bounded because a title filling all 99 bytes has no NUL to stop at.
    h.Title.assign(title, ::strnlen(title, kTitleBytes));
    h.TileCols = ReadInt32(&bytes[kColsOffset]);
    h.TileRows = ReadInt32(&bytes[kRowsOffset]);

    if (h.TileCols < 0 || h.TileRows < 0) return refuse(MapOutcome::NegativeGrid);
    // The product needs 64 bits: 65,536 columns by 65,536 rows is 2^32, which 32 bits would turn
    // into 0.
    const std::int64_t tiles = std::int64_t(h.TileCols) * std::int64_t(h.TileRows);
    if (tiles > kMaxTableBytes / 4) return refuse(MapOutcome::TableTooLarge);
    // Both limits are tested before memory is reserved, so a tiny file claiming a huge grid costs
    // no allocation. A grid of 0 tiles passes and gives an empty table.
    if (kFileHeaderBytes + tiles * 4 > file.Size()) return refuse(MapOutcome::TableBeyondFile);

    offsets_.reserve(std::size_t(tiles));
    if (!ReadTable(file, kFileHeaderBytes, std::size_t(tiles), offsets_)) return refuse(MapOutcome::TableBeyondFile);
    return MapOutcome::Ok;
}

void MapLevelFile::Close() {
    // The pointer is cleared before what it points to is destroyed or closed.
    source_ = nullptr;
    adopted_.reset();
    file_.Close();
    header_ = MapLevelHeader{};
    offsets_.clear();
    // clear() alone would keep the capacity, up to 8 MiB for the largest table.
    offsets_.shrink_to_fit();
}

// `index` is not checked here; the caller keeps it within the table.
RecordLocation MapLevelFile::Locate(std::int64_t index) const {
    const std::int64_t fileSize = FileSize();
    RecordLocation where;
    where.offset = offsets_[std::size_t(index)];
    if (where.offset < 0 || where.offset >= fileSize) {
        where.outcome = MapOutcome::RecordOutsideFile;
        return where;
    }
    const std::int64_t toEnd = fileSize - where.offset;
    std::int64_t length = toEnd;
    if (std::size_t(index) + 1 < offsets_.size()) {
        const std::int64_t next = std::int64_t(offsets_[std::size_t(index) + 1]) - where.offset;
        // With offset 1000 and next entry 5000 the length is 4000. If the next entry shares this
        // record or lies before it, the difference is 0 or negative, and the length stays at the
        // distance to the end of the file.
        if (next >= kRecordHeaderBytes) length = next;
    }
    // A next entry beyond the file cannot stretch the read past its end, and bytes after
    // the longest possible stream are never used.
    where.length = std::min({length, toEnd, kMaxUsefulRecordBytes});
    return where;
}

std::vector<std::uint8_t> MapLevelFile::ReadRecord(const RecordLocation& where) const {
    const RecordBytes record = ReadRecordBytes(where);
    return {record.bytes.begin(), record.bytes.end()};
}

RecordBytes MapLevelFile::ReadRecordBytes(const RecordLocation& where) const {
    RecordBytes record;
    if (where.outcome != MapOutcome::Ok) return record;
    const std::size_t length = std::size_t(where.length);
    record.storage = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    // The span covers only the bytes actually read, which can be fewer than `length`. It points
    // into `storage`, so it must not outlive it.
    record.bytes = {record.storage.get(), source_->ReadAt(where.offset, {record.storage.get(), length})};
    return record;
}

MapOutcome MapLevelFile::DecodeTile(std::int64_t index, TilePixels pixels) const {
    const RecordLocation where = Locate(index);
    TileDecoderState state;
    // The decoder runs even when the record lies outside the file: it then gets no bytes but still
    // sets the pixels, and its verdict gives way to the location's.
    const MapOutcome decoded = mapformat::DecodeTile(ReadRecordBytes(where).bytes, pixels, state);
    return where.outcome == MapOutcome::Ok ? decoded : where.outcome;
}

bool MapLevelFile::HasPicture(std::int64_t index) const {
    const RecordLocation where = Locate(index);
    // A record that starts fewer than 26 bytes before the end of the file cannot hold a header, so
    // nothing is read for it.
    if (where.outcome != MapOutcome::Ok || where.length < kRecordHeaderBytes) return false;
    std::array<std::uint8_t, kRecordHeaderBytes> header{};
    return source_->ReadAt(where.offset, header) == header.size() && HasMagic(header.data(), kTileMagic);
}

std::vector<std::int64_t> MapLevelFile::EntriesByOffset() const {
    // A key is offset and index, so one sort orders both.
    constexpr int kIndexBits = 21;
    // The highest index is 2,097,150, below 2^21 = 2,097,152, so it never spills into the offset
    // bits. Offset 128 with index 3 gives the key 128 * 2^21 + 3 = 268,435,459, and masking the
    // low 21 bits returns 3.
    static_assert(kMaxTableBytes / 4 < (std::int64_t(1) << kIndexBits));
    std::vector<std::uint64_t> keys;
    keys.reserve(offsets_.size());
    for (std::int64_t index = 0; index < std::int64_t(offsets_.size()); ++index) {
        // Entries that point outside the file are dropped, so the result can be shorter than the
        // table.
        const RecordLocation where = Locate(index);
        if (where.outcome == MapOutcome::Ok)
            keys.push_back((std::uint64_t(where.offset) << kIndexBits) | std::uint64_t(index));
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::int64_t> entries(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries[i] = std::int64_t(keys[i] & ((std::uint64_t(1) << kIndexBits) - 1));
    return entries;
}

}  // namespace mapformat
