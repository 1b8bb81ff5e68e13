#include "mapwriter/pyramid_writer.h"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "mapwriter/level_reduce.h"
#include "mapwriter/tile_pipeline.h"

namespace mapwriter {
namespace {

// A piece of one tile row of a level, made by one task: its records and, unless it is of the
// lowest level, what the level below takes of its alpha pixels.
struct Strip {
    std::size_t level = 0;
    std::int32_t row = 0, firstCol = 0, cols = 0;
    // With a filter wider than the box, the whole row, which the task fills for the level below.
    std::shared_ptr<LevelRow> pixels;
    // With the box, the row's pixels as the tasks above left them (none for a row from the
    // input), and the lower row that the task boxes its pixels into (none at the lowest).
    std::shared_ptr<LevelRow> boxed, below;
    std::vector<EncodedTile> tiles;
};

// What the writing thread keeps of a level: its file, the rows being filled by tasks, the
// complete rows the level below still needs (with a filter wider than the box) or the rows the
// level above boxes into (with the box), and the next row to hand to a task.
struct LevelState {
    std::unique_ptr<LevelFileWriter> file;
    TMapGeometry map;
    std::map<std::int32_t, std::int32_t> stripsLeft;  // of each row being filled
    std::map<std::int32_t, std::shared_ptr<const LevelRow>> rows;
    std::map<std::int32_t, std::shared_ptr<LevelRow>> boxed;
    std::int32_t nextRow = 0, rowsComplete = 0;
};

// Row buffers kept for the next row of the same width once no task reads them: a level's
// rows run to megabytes, and fresh ones cost page faults and the returning of their memory.
// Rows are let go on the worker threads too, hence the lock.
class RowPool {
public:
    std::shared_ptr<LevelRow> Take(std::int32_t cols) {
        auto row = std::make_unique<LevelRow>();
        {
            const std::lock_guard lock(mutex_);
            const auto kept = std::find_if(free_.begin(), free_.end(),
                                           [&](const std::unique_ptr<LevelRow>& r) { return r->cols == cols; });
            if (kept != free_.end()) row = std::move(*kept), free_.erase(kept);
        }
        if (row->cols != cols) row->cols = cols, row->rgba.resize(std::size_t(cols) * kTilePixels);
        return {row.release(), [this](LevelRow* done) { Give(std::unique_ptr<LevelRow>(done)); }};
    }

private:
    void Give(std::unique_ptr<LevelRow> row) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(row));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<LevelRow>> free_;
};

std::string LevelsMismatch(std::span<const PyramidLevelFile> levels) {
    if (levels.empty()) return "no level to write";
    for (std::size_t i = 1; i < levels.size(); ++i) {
        const MapLevelHeader &below = levels[i - 1].header, &above = levels[i].header;
        if (above.cols != 2 * std::int64_t(below.cols) || above.rows != 2 * std::int64_t(below.rows) ||
            above.top != below.top || above.bottom != below.bottom || above.left != below.left ||
            above.right != below.right)
            return "level " + std::to_string(above.level) + " does not have twice the tiles of level " +
                   std::to_string(below.level) + " across and down within the same bounds";
    }
    return {};
}

// The strip's tiles over the grey as records (`rgba` holds the strip's lines, `stride` pixels
// apart); a tile without any data has no picture.
void EncodeStrip(Strip& strip, const TMapGeometry& map, std::span<const std::uint32_t> rgba, std::size_t stride,
                 const QuantiseOptions& quantise) {
    // Composing fills the tile whole, so the thread's buffer is kept and never cleared.
    thread_local PixelBuffer pixels(static_cast<std::size_t>(kTilePixels));
    for (std::int32_t c = 0; c < strip.cols; ++c) {
        if (ComposeBlockTile(rgba, std::int32_t(stride), c, 0, pixels) == TileCoverage::Empty)
            strip.tiles.push_back({std::vector<std::uint8_t>(std::size_t(kNoPictureRecordBytes), 0), -1});
        else
            strip.tiles.push_back(EncodeTile(pixels, EdgesOfTile(map, strip.firstCol + c, strip.row), quantise));
    }
}

}  // namespace

PyramidResult WritePyramid(const MapInput& input, std::span<const PyramidLevelFile> levels,
                           const PyramidOptions& options) {
    if (std::string problem = LevelsMismatch(levels); !problem.empty()) return {WriteOutcome::BadHeader, problem};
    RowPool pool;  // outlives every row, in the levels' state as in the tasks
    std::vector<LevelState> state(levels.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        state[i].file = std::make_unique<LevelFileWriter>(levels[i].path, levels[i].header, levels[i].pictureTiles,
                                                          options.maxFileBytes);
        if (const WriteResult& refused = state[i].file->Result(); state[i].file->Failed())
            return {refused.outcome, refused.error, i, 0, refused.fileBegun};
        state[i].map = GeometryOf(levels[i].header);
        total += state[i].file->Tiles();
    }
    const std::size_t top = levels.size() - 1;
    const std::int32_t stripTiles = std::max<std::int32_t>(1, options.stripTiles);
    const int reach = ReachBeyondBox(options.reduction);
    // The box reads nothing beyond the pixels above a lower pixel, so each task boxes its own
    // pixels into the lower row while they are in cache, rather than keeping its level's rows
    // for the tasks below to read again from memory.
    const bool boxInTask = reach == 0;
    // A top level enlarged by another filter than the reduction's feeds the levels below from an
    // area average of the input onto the level below it, where that is cheap: the box of
    // interpolated pixels would smooth what an area average of the input keeps, and an average
    // onto the coarser level reads the same window for a quarter of the pixels. The top's own
    // pixels then go nowhere but into its tiles.
    const bool feedByArea = top > 0 && options.reduction == Resampling::Average &&
                            options.topResampling != Resampling::Average &&
                            input.WarpsByAxes(state[top - 1].map, Resampling::Average);
    // The levels made from the input: the top, and the one below it when it is fed by area.
    const std::size_t firstFromInput = feedByArea ? top - 1 : top;

    // Declared after what its tasks read, so that it stops them before that goes.
    OrderedTasks tasks(options.jobs);
    std::deque<std::shared_ptr<Strip>> strips;  // in the order of the tasks
    const auto submitRow = [&](std::size_t level, std::int32_t row) {
        LevelState& s = state[level];
        const std::int32_t cols = levels[level].header.cols;
        // What the level below takes; nothing of the lowest level, nor of a top fed by area.
        const bool feedsBelow = level > 0 && !(level == top && feedByArea);
        std::shared_ptr<LevelRow> pixels, boxed, below;
        if (boxInTask) {
            if (const auto filled = s.boxed.find(row); filled != s.boxed.end())
                boxed = filled->second, s.boxed.erase(filled);
            if (feedsBelow) {
                auto& rows = state[level - 1].boxed;
                const std::int32_t lower = row / 2;
                if (!rows.contains(lower)) rows[lower] = pool.Take(levels[level - 1].header.cols);
                below = rows[lower];
            }
        } else if (feedsBelow) {
            pixels = pool.Take(cols);
        }
        // The rows above that this row reads, kept alive until its tasks are done.
        std::array<std::shared_ptr<const LevelRow>, 4> above;
        if (!boxInTask && level < firstFromInput) {
            const auto& rows = state[level + 1].rows;
            const auto find = [&](std::int32_t r) -> std::shared_ptr<const LevelRow> {
                const auto it = rows.find(r);
                return it == rows.end() ? nullptr : it->second;
            };
            above = {reach > 0 ? find(2 * row - 1) : nullptr, find(2 * row), find(2 * row + 1),
                     reach > 0 ? find(2 * row + 2) : nullptr};
        }
        s.stripsLeft[row] = (cols + stripTiles - 1) / stripTiles;
        for (std::int32_t first = 0; first < cols; first += stripTiles) {
            auto strip = std::make_shared<Strip>();
            strip->level = level, strip->row = row, strip->firstCol = first;
            strip->cols = std::min(stripTiles, cols - first);
            strip->pixels = pixels, strip->boxed = boxed, strip->below = below;
            strips.push_back(strip);
            tasks.Submit([&input, &options, &map = s.map, top, firstFromInput, strip, above] {
                // The level's kept row where it has one, else a block of its own, kept by the
                // thread from task to task rather than allocated for each strip.
                thread_local PixelBuffer own;
                std::span<std::uint32_t> rgba;
                std::size_t stride = std::size_t(strip->cols) * kTileSide;
                if (strip->boxed) {
                    // Filled by the tasks above; this task only reads it.
                    stride = std::size_t(strip->boxed->cols) * kTileSide;
                    rgba = std::span(strip->boxed->rgba).subspan(std::size_t(strip->firstCol) * kTileSide);
                } else if (strip->pixels) {
                    stride = std::size_t(strip->pixels->cols) * kTileSide;
                    rgba = std::span(strip->pixels->rgba).subspan(std::size_t(strip->firstCol) * kTileSide);
                } else {
                    ResizeScratch(own, stride * kTileSide);
                    rgba = own;
                }
                const TileBlock block{strip->firstCol, strip->row, strip->cols, 1};
                if (strip->level == top)
                    input.RenderBlock(map, block, options.topResampling, rgba, stride);
                else if (strip->level >= firstFromInput)
                    input.RenderBlock(map, block, Resampling::Average, rgba, stride);
                else if (!strip->boxed)
                    ReduceRow(options.reduction, {above[0].get(), above[1].get(), above[2].get(), above[3].get()},
                              strip->firstCol, strip->cols, rgba, stride);
                if (strip->below) {
                    // Into the lower row's upper or lower half, under this strip's columns.
                    LevelRow& lower = *strip->below;
                    const std::size_t lowerStride = std::size_t(lower.cols) * kTileSide, half = kTileSide / 2;
                    BoxLines(rgba.data(), stride, int(half), std::size_t(strip->cols) * half,
                             &lower.rgba[std::size_t(strip->row % 2) * half * lowerStride +
                                         std::size_t(strip->firstCol) * half],
                             lowerStride);
                }
                EncodeStrip(*strip, map, rgba, stride, options.quantise);
            });
        }
        s.nextRow = row + 1;
    };
    // Hands rows of the level below `level` to tasks as far as the rows above them are complete,
    // and lets go of the rows above that no later row reads.
    const auto submitBelow = [&](std::size_t level) {
        LevelState &below = state[level - 1], &up = state[level];
        const std::int32_t upRows = levels[level].header.rows;
        while (below.nextRow < levels[level - 1].header.rows &&
               up.rowsComplete >= std::min(2 * below.nextRow + 2 + (reach > 0), upRows)) {
            submitRow(level - 1, below.nextRow);
            const std::int32_t firstNeeded = 2 * below.nextRow - (reach > 0);
            while (!up.rows.empty() && up.rows.begin()->first < firstNeeded) up.rows.erase(up.rows.begin());
        }
    };

    // Enough strips ahead to keep every thread busy while the writer waits for the oldest.
    const std::size_t ahead = 2 * std::size_t(ThreadsFor(options.jobs));
    const std::int32_t topRows = levels[top].header.rows;
    // The next row from the input: of the level fed by area once the top's two rows above it
    // are on their way, so that the two advance together and records reach the files in the
    // order of a top that feeds the level below itself.
    const auto moreFromInput = [&] {
        if (feedByArea && state[top - 1].nextRow < levels[top - 1].header.rows &&
            2 * state[top - 1].nextRow + 2 <= state[top].nextRow)
            return submitRow(top - 1, state[top - 1].nextRow), true;
        if (state[top].nextRow < topRows) return submitRow(top, state[top].nextRow), true;
        return false;
    };
    std::int64_t done = 0;
    const auto failed = [&](std::size_t level, WriteOutcome failure, std::string error) {
        LevelFileWriter& file = *state[level].file;
        if (!file.Failed()) file.Fail(failure, error);
        return PyramidResult{failure, std::move(error), level, file.Result().tilesWritten, file.Result().fileBegun};
    };
    // A level's rows are held whole; a level too wide for memory is a failure, not an end.
    try {
        for (;;) {
            while (tasks.Pending() < ahead && moreFromInput()) {
            }
            if (tasks.Pending() == 0) break;
            const std::shared_ptr<Strip> strip = strips.front();
            strips.pop_front();
            try {
                tasks.WaitOldest();
            } catch (const std::exception& e) {
                return failed(strip->level, WriteOutcome::TileFailed,
                              std::string("cannot encode the tiles: ") + e.what());
            }
            LevelState& s = state[strip->level];
            LevelFileWriter& file = *s.file;
            const std::int64_t cols = levels[strip->level].header.cols;
            for (std::size_t c = 0; c < strip->tiles.size(); ++c) {
                const std::int64_t index = strip->row * cols + strip->firstCol + std::int64_t(c);
                if (!file.Append(index, strip->tiles[c]))
                    return failed(strip->level, file.Result().outcome, file.Result().error);
                ++done;
                if (options.progress && !options.progress(done, total))
                    return failed(
                        strip->level, WriteOutcome::Cancelled,
                        "cancelled after " + std::to_string(done) + " of " + std::to_string(total) + " tiles");
            }
            strip->tiles.clear();
            if (--s.stripsLeft[strip->row] == 0) {
                s.stripsLeft.erase(strip->row);
                ++s.rowsComplete;
                if (strip->pixels) s.rows[strip->row] = strip->pixels;
                if (strip->pixels || strip->below) submitBelow(strip->level);
            }
            if (file.Result().tilesWritten == file.Tiles()) {
                if (!file.Commit()) return failed(strip->level, file.Result().outcome, file.Result().error);
                if (options.finished) options.finished(strip->level, file.Result());
            }
        }
    } catch (const std::bad_alloc&) {
        return failed(top, WriteOutcome::TileFailed,
                      "not enough memory for a row of " + std::to_string(levels[top].header.cols) + " tiles");
    }
    return {};
}

}  // namespace mapwriter
