#pragma once
// A raster's bytes decoded in pieces once and shared by every thread that reads windows of it.
// Neighbouring blocks of a level, and the level below fed from the same input, read windows that
// overlap; each thread reading through a dataset of its own would decode the same pixels again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace mapwriter {

// A stretch of one row of a window: its columns from .. to - 1 (from the window's left edge),
// whose bytes begin at `bytes`.
struct RowPart {
    std::int32_t from = 0, to = 0;
    const std::uint8_t* bytes = nullptr;
};

class PieceCache {
    struct Piece;

public:
    // Fills `planes` with the raster's window at (x, y): `bands` planes of width x height bytes,
    // one after the other. Called from several threads at once, for different pieces.
    using Read = std::function<void(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                    std::span<std::uint8_t> planes)>;
    struct Shape {
        std::int32_t width = 0, height = 0;  // of the raster
        int bands = 1;
        std::int32_t pieceWidth = 1, pieceHeight = 1;
        // The bytes of decoded pieces kept once no window reads them; the least recently read go
        // first. Pieces being read are kept whatever this says.
        std::size_t budget = 0;
    };

    // The pieces under a window, held while the window is read a row at a time.
    class Rows {
    public:
        // Row `line` (from the window's top) of `band` as one stretch a piece, left to right,
        // without a copy. Valid until the next call.
        std::span<const RowPart> Parts(int band, std::int32_t line);

    private:
        friend class PieceCache;
        std::int32_t x_ = 0, y_ = 0, width_ = 0, pieceHeight_ = 1;
        std::int32_t firstRow_ = 0, cols_ = 0;              // of the pieces held
        std::vector<std::shared_ptr<const Piece>> pieces_;  // row by row
        std::vector<RowPart> parts_;
    };

    PieceCache(const Shape& shape, Read read);
    PieceCache(const PieceCache&) = delete;
    PieceCache& operator=(const PieceCache&) = delete;

    // Fills `planes` (at least bands x width x height bytes) with the window at (x, y), which
    // lies within the raster, decoding the pieces under it that no thread has decoded or is
    // decoding. Rethrows what the read of a piece it needs threw.
    void ReadWindow(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    std::span<std::uint8_t> planes);
    // The same window, to be read a row at a time without a copy of it whole.
    Rows RowsOf(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

    // How many pieces have been decoded, counting those decoded again after being let go.
    std::size_t Decoded() const;

private:
    struct Piece {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        std::size_t bytes = 0;
        std::unique_ptr<std::uint8_t[]> planes;  // left unset until read: the read fills it whole
    };
    struct Entry {
        std::shared_future<std::shared_ptr<const Piece>> piece;
        std::uint64_t lastRead = 0;
        std::size_t bytes = 0;  // 0 until decoded
    };
    // The piece at (col, row) of the grid of pieces, from the cache or decoded by this thread.
    std::shared_ptr<const Piece> PieceAt(std::int32_t col, std::int32_t row);
    // Lets go of the least recently read decoded pieces until the rest fit the budget.
    void Trim();

    Shape shape_;
    Read read_;
    // Buffers of whole pieces let go of, for the next piece: fresh megabytes cost page faults.
    // A lock of their own, as the last reader of a piece may let go of it inside Trim.
    std::mutex spareMutex_;
    std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::int32_t, std::int32_t>, Entry> entries_;  // by (row, col)
    std::size_t held_ = 0, decoded_ = 0;
    std::uint64_t clock_ = 0;
};

}  // namespace mapwriter
