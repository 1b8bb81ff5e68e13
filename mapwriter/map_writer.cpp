/*
 * Writes a map level file: a header, a table with one 32-bit offset per tile, then the tile
 * records. Offsets are known only once the records have been encoded, so LevelFileWriter first
 * writes a table of zeros, fills its copy in memory as Append adds records, and has Commit write
 * it over the zeros. WriteMapLevel drives this, with EncodeInOrder between the tile source and
 * Append. A failure is kept in the writer's result, after which Append and Commit do nothing but
 * return false.
 */
#include "mapwriter/map_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "mapformat/map_level_file.h"
#include "mapwriter/output_file.h"
#include "mapwriter/tile_pipeline.h"
#include "mapwriter/title_text.h"

namespace mapwriter {
namespace {

constexpr std::int32_t kMicroPerDegree = 1000000;
constexpr std::int32_t kMaxUserLatitudeMicro = 85051129;  // kMaxLatitude
constexpr std::int32_t kPoleMicro = 90 * kMicroPerDegree;

// The safe local file: links followed, devices refused, renamed into place when complete.
class LocalOutput final : public LevelOutput {
public:
    explicit LocalOutput(const std::filesystem::path& target) : file_(target) {}
    bool Created() const { return file_.get() != nullptr; }

    // An empty span succeeds without a call to fwrite, as its data pointer may be null.
    bool Write(std::span<const std::uint8_t> bytes) override {
        return Done(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size());
    }
    bool Seek(std::int64_t offset) override { return Done(std::fseek(file_.get(), long(offset), SEEK_SET) == 0); }
    bool Commit() override { return Done(file_.Commit()); }
    std::string Reason() const override { return std::strerror(error_); }

private:
    // Saves errno at once, before another library call can change it; Reason turns it into text
    // later.
    bool Done(bool succeeded) {
        if (!succeeded) error_ = errno;
        return succeeded;
    }

    OutputFile file_;
    int error_ = 0;
};

// Gives null with `error` filled in both failing cases: BadOutput when the path itself is refused,
// CannotCreate when the file cannot be opened.
std::unique_ptr<LevelOutput> MakeLocalOutput(const std::filesystem::path& path, WriteError& error) {
    const OutputTarget target = ResolveOutput(path);
    if (!target.error.empty()) {
        error = {WriteOutcome::BadOutput, target.error};
        return nullptr;
    }
    auto output = std::make_unique<LocalOutput>(target.path);
    if (!output->Created()) {
        // A bare file name has no parent path, so the message names "." as the directory.
        error = {WriteOutcome::CannotCreate,
                 "cannot create a file in " +
                     (target.path.has_parent_path() ? target.path.parent_path() : ".").string() + ": " +
                     std::strerror(errno)};
        return nullptr;
    }
    return output;
}

}  // namespace

// Expects pictureTiles between 0 and cols * rows. For 10 x 10 tiles with 30 pictures it adds the
// header, 400 bytes of table, 30 of the smallest picture records and 70 records without picture.
std::int64_t SmallestFileBytes(std::int32_t cols, std::int32_t rows, std::int64_t pictureTiles) {
    // Widened before multiplying: 65536 x 65536 tiles would overflow 32 bits.
    const std::int64_t tiles = std::int64_t(cols) * rows;
    return kFileHeaderBytes + tiles * 4 + pictureTiles * kSmallestPictureRecordBytes +
           (tiles - pictureTiles) * kNoPictureRecordBytes;
}

// Compares a lower bound, so an empty answer does not promise that the file will fit; Append
// checks again with the real record sizes.
std::string CheckFitsInFile(int level, std::int32_t cols, std::int32_t rows, std::int64_t pictureTiles,
                            std::int64_t maxFileBytes) {
    const std::int64_t smallest = SmallestFileBytes(cols, rows, pictureTiles);
    if (smallest <= maxFileBytes) return {};
    return "level " + std::to_string(level) + " cannot fit a map level file: its " +
           std::to_string(std::int64_t(cols) * rows) + " tiles take at least " + std::to_string(smallest) +
           " bytes, more than the " + std::to_string(maxFileBytes) +
           " its 32-bit offsets reach; choose a lower level or smaller bounds";
}

// Rounds to the nearest millionth: 85.0511287 becomes 85051129. The range is tested before the
// cast, because converting a value that int32 cannot hold is undefined.
std::optional<std::int32_t> MicroDegrees(double degrees) {
    if (!std::isfinite(degrees)) return std::nullopt;
    const long double micro = std::roundl(static_cast<long double>(degrees) * 1000000.0L);
    if (micro < -2147483648.0L || micro > 2147483647.0L) return std::nullopt;
    return std::int32_t(micro);
}

// Works from the header's whole microdegrees, so tiles are laid out on the bounds that the file
// stores and not on finer values a caller may have started from.
TMapGeometry GeometryOf(const MapLevelHeader& header) {
    return {mapformat::MicroDegreesToDegrees(header.top),
            mapformat::MicroDegreesToDegrees(header.bottom),
            mapformat::MicroDegreesToDegrees(header.left),
            mapformat::MicroDegreesToDegrees(header.right),
            header.cols,
            header.rows};
}

// Compares after rounding to microdegrees, as the file stores them. Latitudes of 10.0000002 and
// 10.0000001 both become 10000000 and are refused as top and bottom, while 85.0511291 rounds down
// to the limit and passes.
std::string CheckUserBounds(const MapBounds& bounds) {
    const auto top = MicroDegrees(bounds.top), bottom = MicroDegrees(bounds.bottom);
    const auto left = MicroDegrees(bounds.left), right = MicroDegrees(bounds.right);
    if (!top || std::abs(*top) > kMaxUserLatitudeMicro || !bottom || std::abs(*bottom) > kMaxUserLatitudeMicro)
        return "latitudes must lie within -85.051129 and 85.051129 degrees";
    if (!left || !right) return "longitudes must lie within -2147 and 2147 degrees";
    if (*top <= *bottom) return "the top latitude must lie north of the bottom latitude";
    if (*left >= *right) return "the left longitude must lie west of the right longitude";
    return {};
}

std::string CheckHeader(const MapLevelHeader& header) {
    if (header.cols < 1 || header.rows < 1) return "the map needs at least one tile";
    const std::int64_t tableBytes = std::int64_t(header.cols) * header.rows * 4;
    if (tableBytes > kMaxTableBytes)
        return "a grid of " + std::to_string(header.cols) + " x " + std::to_string(header.rows) +
               " tiles needs a table of " + std::to_string(tableBytes) + " bytes, more than the " +
               std::to_string(kMaxTableBytes) + " a reader accepts";
    // Wider than the limit in CheckUserBounds: a header may hold 86 degrees, but not a pole, where
    // the Mercator ordinate is infinite.
    if (std::abs(header.top) >= kPoleMicro || std::abs(header.bottom) >= kPoleMicro)
        return "latitudes must lie strictly between -90 and 90 degrees";
    if (header.top <= header.bottom) return "the top latitude must lie north of the bottom latitude";
    if (header.left >= header.right) return "the left longitude must lie west of the right longitude";
    if (header.level < 0 || header.level > kMaxLevel) return "the level must lie within 0 and 255";
    // size() counts bytes, so a character encoded in several bytes uses up more of the limit.
    if (header.title.size() > kMaxTitleBytes) return "the title is longer than 98 bytes";
    if (header.title.find('\0') != std::string::npos) return "the title contains a NUL byte";
    return {};
}

// The bottom right corner is the top left corner of the next tile diagonally, so neighbours
// compute their common edge from the same pixel position and agree on it.
TileEdges EdgesOfTile(const TMapGeometry& map, std::int32_t col, std::int32_t row) {
    const TGeoPoint topLeft = PixelToGeo(map, {col * kTileSide, row * kTileSide});
    const TGeoPoint bottomRight = PixelToGeo(map, {(col + 1) * kTileSide, (row + 1) * kTileSide});
    // The map's own edges land within the last bits of its bounds; rounding gives them exactly.
    return {*MicroDegrees(topLeft.Lat), *MicroDegrees(bottomRight.Lat), *MicroDegrees(topLeft.Lon),
            *MicroDegrees(bottomRight.Lon)};
}

// Adapts a source that draws every tile: the wrapper answers Picture each time, so no tile gets
// the record without picture.
WriteResult WriteMapLevelFile(const std::filesystem::path& path, const MapLevelHeader& header, const TileSource& source,
                              const QuantiseOptions& options) {
    const CoveredTileSource covered = [&](std::int32_t col, std::int32_t row, std::span<std::uint32_t> pixels) {
        source(col, row, pixels);
        return TileContent::Picture;
    };
    WriteOptions writeOptions;
    writeOptions.quantise = options;
    return WriteMapLevel(path, header, covered, writeOptions);
}

// Throws no error of its own: each failed step is stored through Fail, and the caller must ask
// Failed() before going on. Header and size are checked before the output is opened, so a hopeless
// request creates no file.
LevelFileWriter::LevelFileWriter(const std::filesystem::path& path, const MapLevelHeader& header,
                                 std::int64_t pictureTiles, std::int64_t maxFileBytes, const LevelOutputMaker& output)
    : path_(path), header_(header), maxFileBytes_(maxFileBytes) {
    // Any finite value is smaller, so the first picture tile with an error replaces it; without
    // picture tiles it stays infinite.
    result_.worstTilePsnr = std::numeric_limits<double>::infinity();
    if (std::string problem = CheckHeader(header); !problem.empty()) {
        Fail(WriteOutcome::BadHeader, problem);
        return;
    }
    tiles_ = std::int64_t(header.cols) * header.rows;
    // The clamp turns the huge default from WriteMapLevel into the tile count.
    if (std::string problem = CheckFitsInFile(header.level, header.cols, header.rows,
                                              std::clamp<std::int64_t>(pictureTiles, 0, tiles_), maxFileBytes);
        !problem.empty()) {
        Fail(WriteOutcome::TooLarge, problem);
        return;
    }

    WriteError error;
    file_ = output ? output(path, error) : MakeLocalOutput(path, error);
    if (!file_) {
        Fail(error.outcome, error.text);
        return;
    }
    // Set only once an output exists, so that Fail can tell a refused request from a file left
    // half written.
    begun_ = true;
    // The zeros hold the table's place, so records can follow at their final offsets.
    table_.assign(static_cast<std::size_t>(tiles_ * 4), 0);
    // The first record starts right behind the table: for 2 x 3 tiles, 24 bytes after the header.
    offset_ = kFileHeaderBytes + tiles_ * 4;
    if (!file_->Write(mapformat::EncodeFileHeader(header)) || !file_->Write(table_)) FailWriting();
}

void LevelFileWriter::Fail(WriteOutcome failure, std::string error) {
    result_.outcome = failure;
    result_.error = std::move(error);
    result_.fileBegun = begun_;  // the output removes it here
    // file_ is null from here on, which is why Append and Commit test Failed() before they touch
    // it.
    file_.reset();
}

// Needs file_ still open: the message is complete, reason included, before Fail releases the
// output.
void LevelFileWriter::FailWriting() {
    Fail(WriteOutcome::CannotWrite, "cannot write " + path_.string() + ": " + file_->Reason());
}

// The record goes at the current end of the file and its offset into entry `index`, so each index
// must be appended once.
bool LevelFileWriter::Append(std::int64_t index, const EncodedTile& tile) {
    if (Failed()) return false;
    const std::vector<std::uint8_t>& record = tile.record;
    // Tested before writing; a file of exactly maxFileBytes_ still passes.
    if (offset_ + std::int64_t(record.size()) > maxFileBytes_) {
        // Tiles are counted from 1 but columns and rows from 0: with 4 columns, index 6 is tile 7,
        // column 2, row 1.
        Fail(WriteOutcome::TooLarge, "the file would pass " + std::to_string(maxFileBytes_) +
                                         " bytes, the most its 32-bit offsets reach, at tile " +
                                         std::to_string(index + 1) + " of " + std::to_string(tiles_) + " (column " +
                                         std::to_string(index % header_.cols) + ", row " +
                                         std::to_string(index / header_.cols) + ")");
        return false;
    }
    // Changes only the table in memory. The offset fits 32 bits as long as maxFileBytes_ does.
    mapformat::PutInt32(&table_[std::size_t(index) * 4], std::int32_t(offset_));
    if (!file_->Write(record)) {
        FailWriting();
        return false;
    }
    offset_ += std::int64_t(record.size());
    ++result_.tilesWritten;
    // A negative error marks a tile without picture, which must not enter the quality figures.
    if (tile.squaredError >= 0) {
        ++result_.pictureTiles;
        result_.squaredError += tile.squaredError;
        // Three colour channels for each pixel make the number of samples.
        result_.worstTilePsnr = std::min(result_.worstTilePsnr, Psnr(tile.squaredError, 3.0 * kTilePixels));
    }
    return true;
}

// Call it after the last Append, since an entry never set stays 0. The output's own Commit comes
// last, so the file is not completed before its table holds the real offsets.
bool LevelFileWriter::Commit() {
    if (Failed()) return false;
    if (!file_->Seek(kFileHeaderBytes) || !file_->Write(table_) || !file_->Commit()) {
        FailWriting();
        return false;
    }
    // The table was rewritten in place, so the end of the last record is still the file's length.
    result_.fileBytes = std::uint64_t(offset_);
    return true;
}

WriteResult WriteMapLevel(const std::filesystem::path& path, const MapLevelHeader& header,
                          const CoveredTileSource& source, const WriteOptions& options) {
    // Unless said otherwise every tile may get a picture: the writer clamps to the tile count.
    LevelFileWriter file(path, header, options.pictureTiles.value_or(std::numeric_limits<std::int64_t>::max()),
                         options.maxFileBytes, options.output);
    const std::int64_t tiles = file.Tiles();
    // An unfinished file reports only its outcome, the error, the tiles written and whether a file
    // was begun; sizes and quality keep their defaults.
    const auto stopped = [&] {
        const WriteResult& written = file.Result();
        WriteResult result{written.outcome, written.error};
        result.tilesWritten = written.tilesWritten;
        result.fileBegun = written.fileBegun;
        return result;
    };
    if (file.Failed()) return stopped();

    const TMapGeometry map = GeometryOf(header);
    const std::vector<std::uint8_t> noPicture(std::size_t(kNoPictureRecordBytes), 0);
    // Each call has its own pixel buffer and only reads what it shares, so calls may overlap if
    // the source allows it. Indices run along the rows: with 4 columns, index 6 is column 2, row
    // 1.
    const auto make = [&](std::int64_t index) {
        const auto col = std::int32_t(index % header.cols), row = std::int32_t(index / header.cols);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kTilePixels), 0);
        if (source(col, row, pixels) == TileContent::NoPicture) return EncodedTile{noPicture, -1};
        return EncodeTile(pixels, EdgesOfTile(map, col, row), options.quantise);
    };
    // Progress is told after the tile is written, so cancelling at the very last tile still
    // prevents the commit.
    const auto take = [&](std::int64_t index, EncodedTile& tile) {
        if (!file.Append(index, tile)) return false;
        if (options.progress && !options.progress(index + 1, tiles)) {
            file.Fail(WriteOutcome::Cancelled,
                      "cancelled after " + std::to_string(index + 1) + " of " + std::to_string(tiles) + " tiles");
            return false;
        }
        return true;
    };
    try {
        // Both ways in which `take` returns false have already recorded the failure, so stopped()
        // has its reason.
        if (!EncodeInOrder(tiles, options.jobs, make, take)) return stopped();
    } catch (const std::exception& e) {
        // An exception from the source or the encoder becomes a result here, and Fail releases the
        // unfinished output.
        file.Fail(WriteOutcome::TileFailed, std::string("cannot encode the tiles: ") + e.what());
        return stopped();
    }
    if (!file.Commit()) return stopped();
    return file.Result();
}

}  // namespace mapwriter
