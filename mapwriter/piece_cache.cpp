/*
 * Splits a raster into a fixed grid of pieces and decodes each one on first demand, so that
 * overlapping windows share the result. RowsOf turns a window into grid cells and gets each
 * through PieceAt, where one thread decodes and the others wait on its future. ReadWindow copies
 * the window out of those rows. Entries, clock and byte count change under mutex_; the spare
 * buffers have their own lock, taken second when both are held.
 */
#include "mapwriter/piece_cache.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mapwriter {

PieceCache::PieceCache(const Shape& shape, Read read) : shape_(shape), read_(std::move(read)) {
    if (shape_.width < 0 || shape_.height < 0 || shape_.bands < 1 || shape_.pieceWidth < 1 || shape_.pieceHeight < 1)
        throw std::invalid_argument("a piece cache needs a raster and pieces of at least one pixel");
}

// A read that throws is not counted, as the count rises after the read returns.
std::size_t PieceCache::Decoded() const {
    const std::lock_guard lock(mutex_);
    return decoded_;
}

// The caller holds mutex_. With a budget of 100 and three pieces of 40 bytes, the oldest goes and
// 80 remain.
void PieceCache::Trim() {
    while (held_ > shape_.budget) {
        auto oldest = entries_.end();
        // Entries with 0 bytes are still being decoded; PieceAt looks them up again afterwards, so
        // they must stay.
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.bytes > 0 && (oldest == entries_.end() || it->second.lastRead < oldest->second.lastRead))
                oldest = it;
        if (oldest == entries_.end()) return;
        // Windows may still hold the piece: held_ counts what the map keeps, not all memory in
        // use.
        held_ -= oldest->second.bytes;
        entries_.erase(oldest);
    }
}

std::shared_ptr<const PieceCache::Piece> PieceCache::PieceAt(std::int32_t col, std::int32_t row) {
    std::promise<std::shared_ptr<const Piece>> promise;
    std::shared_future<std::shared_ptr<const Piece>> future;
    bool mine = false;
    {
        const std::lock_guard lock(mutex_);
        // Whichever thread adds the entry decodes the piece, outside the lock so that other pieces
        // can proceed meanwhile.
        auto [entry, added] = entries_.try_emplace({row, col});
        entry->second.lastRead = ++clock_;
        if (added) entry->second.piece = promise.get_future().share(), mine = true;
        future = entry->second.piece;
    }
    if (mine) {
        std::shared_ptr<Piece> piece;
        try {
            const std::size_t whole =
                std::size_t(shape_.bands) * std::size_t(shape_.pieceWidth) * std::size_t(shape_.pieceHeight);
            // The deleter uses the cache, so no Rows may outlive it. A piece that failed before
            // its size was set has 0 bytes and leaves no buffer.
            piece = std::shared_ptr<Piece>(new Piece, [this, whole](Piece* done) {
                if (done->bytes == whole) {
                    const std::lock_guard lock(spareMutex_);
                    spare_.push_back(std::move(done->planes));
                }
                delete done;
            });
            // Pieces at the right and bottom edges are clipped: in a raster 600 wide with pieces
            // of 256, column 2 starts at 512 and is 88 wide.
            piece->x = col * shape_.pieceWidth, piece->y = row * shape_.pieceHeight;
            piece->width = std::min(shape_.pieceWidth, shape_.width - piece->x);
            piece->height = std::min(shape_.pieceHeight, shape_.height - piece->y);
            piece->bytes = std::size_t(shape_.bands) * std::size_t(piece->width) * std::size_t(piece->height);
            if (piece->bytes == whole) {
                const std::lock_guard lock(spareMutex_);
                if (!spare_.empty()) piece->planes = std::move(spare_.back()), spare_.pop_back();
            }
            if (!piece->planes) piece->planes = std::make_unique_for_overwrite<std::uint8_t[]>(piece->bytes);
            read_(piece->x, piece->y, piece->width, piece->height, {piece->planes.get(), piece->bytes});
        } catch (...) {
            // Forgotten, so that a later window tries again; those waiting get the failure.
            {
                const std::lock_guard lock(mutex_);
                entries_.erase({row, col});
            }
            // Set after the entry is erased, so a waiter that retries at once does not meet the
            // failed future again.
            promise.set_exception(std::current_exception());
            throw;
        }
        {
            const std::lock_guard lock(mutex_);
            const auto entry = entries_.find({row, col});
            entry->second.bytes = std::max<std::size_t>(piece->bytes, 1);
            held_ += entry->second.bytes, ++decoded_;
            // This may drop the very piece just decoded; the local pointer and future still carry
            // it to its readers.
            Trim();
        }
        promise.set_value(piece);
    }
    return future.get();
}

PieceCache::Rows PieceCache::RowsOf(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    // Subtracting instead of adding x and width keeps the test from overflowing.
    if (x < 0 || y < 0 || width < 0 || height < 0 || width > shape_.width - x || height > shape_.height - y)
        throw std::out_of_range("a window outside the raster");
    Rows rows;
    rows.x_ = x, rows.y_ = y, rows.width_ = width, rows.pieceHeight_ = shape_.pieceHeight;
    if (width == 0 || height == 0) return rows;
    const std::int32_t firstCol = x / shape_.pieceWidth;
    // With pieces of 256, x = 200 and width = 400 touch columns 0 to 2, so cols_ is 3.
    rows.firstRow_ = y / shape_.pieceHeight, rows.cols_ = (x + width - 1) / shape_.pieceWidth - firstCol + 1;
    for (std::int32_t row = rows.firstRow_; row <= (y + height - 1) / shape_.pieceHeight; ++row)
        for (std::int32_t col = firstCol; col < firstCol + rows.cols_; ++col) rows.pieces_.push_back(PieceAt(col, row));
    return rows;
}

std::span<const RowPart> PieceCache::Rows::Parts(int band, std::int32_t line) {
    const std::int32_t at = y_ + line;
    const std::shared_ptr<const Piece>* row = &pieces_[std::size_t(at / pieceHeight_ - firstRow_) * std::size_t(cols_)];
    parts_.resize(std::size_t(cols_));
    for (std::int32_t c = 0; c < cols_; ++c) {
        const Piece& piece = *row[c];
        const std::int32_t left = std::max(x_, piece.x), right = std::min(x_ + width_, piece.x + piece.width);
        // The same window gives the stretches 0 to 56, 56 to 312 and 312 to 400. Offsets use the
        // piece's own clipped size, as its planes are packed without padding.
        parts_[std::size_t(c)] = {
            left - x_, right - x_,
            &piece.planes[std::size_t(band) * std::size_t(piece.width) * std::size_t(piece.height) +
                          std::size_t(at - piece.y) * std::size_t(piece.width) + std::size_t(left - piece.x)]};
    }
    return parts_;
}

void PieceCache::ReadWindow(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::span<std::uint8_t> planes) {
    // An empty window returns before its position or buffer is checked.
    if (width <= 0 || height <= 0) return;
    if (x < 0 || y < 0 || width > shape_.width - x || height > shape_.height - y ||
        planes.size() < std::size_t(shape_.bands) * std::size_t(width) * std::size_t(height))
        throw std::out_of_range("a window outside the raster or larger than its buffer");
    Rows rows = RowsOf(x, y, width, height);
    for (int b = 0; b < shape_.bands; ++b)
        for (std::int32_t line = 0; line < height; ++line)
            for (const RowPart& part : rows.Parts(b, line))
                std::memcpy(&planes[(std::size_t(b) * std::size_t(height) + std::size_t(line)) * std::size_t(width) +
                                    std::size_t(part.from)],
                            part.bytes, std::size_t(part.to - part.from));
}

}  // namespace mapwriter
