#include "mapcheck/map_check.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "geo/projection.h"

namespace mapcheck {
namespace {

using namespace mapformat;

constexpr std::int32_t kPoleMicro = 90000000;
constexpr std::int64_t kWindowBytes = 4 << 20;
constexpr std::uint8_t kNoEntry = 0xFF;

// Micro-degrees as decimal degrees without trailing zeros: 90000000 -> "90", -1500 -> "-0.0015".
std::string DegreesText(std::int32_t micro) {
    const std::int64_t magnitude = std::llabs(std::int64_t(micro));
    std::string text = (micro < 0 ? "-" : "") + std::to_string(magnitude / 1000000);
    std::string fraction = std::to_string(1000000 + magnitude % 1000000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text + " degrees";
}

// The file read forward through one buffer: the bytes of records at rising offsets.
class Window {
public:
    explicit Window(const MapLevelFile& map) : map_(map) {}

    std::span<const std::uint8_t> Bytes(std::int64_t offset, std::int64_t length) {
        const std::int64_t end = start_ + std::int64_t(bytes_.size());
        if (offset < start_ || offset + length > end) {
            // A short read (the file shrank) leaves fewer bytes, as ReadRecord would.
            const std::int64_t wanted = std::max(length, std::min(kWindowBytes, map_.FileSize() - offset));
            bytes_ = map_.ReadRecord({MapOutcome::Ok, offset, wanted});
            start_ = offset;
        }
        const std::size_t from = std::size_t(offset - start_);
        const std::size_t available = from < bytes_.size() ? bytes_.size() - from : 0;
        return {bytes_.data() + from, std::min(available, std::size_t(length))};
    }

private:
    const MapLevelFile& map_;
    std::int64_t start_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// What one record check leaves for its tiles, a few bytes a tile.
struct TileResult {
    MapOutcome outcome = MapOutcome::Ok;
    std::uint8_t highest = kNoEntry;  // the entry beyond the colour count that is drawn
    std::uint8_t colours = 0;         // that colour count (below 48)
};

TileResult Check(std::span<const std::uint8_t> record) {
    // One zero header is how the writer leaves a tile without picture on purpose (no input
    // there): the viewer shows its missing cell, and that is no fault of the file.
    if (record.size() == std::size_t(kRecordHeaderBytes) &&
        std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0; }))
        return {};
    const RecordCheck check = CheckRecord(record);
    TileResult result{check.outcome};
    if (check.highestEntry >= 0 && record.size() >= std::size_t(kRecordHeaderBytes)) {
        const int colours = ReadUint16(&record[kColourCountOffset]);
        if (check.highestEntry >= colours) {
            result.highest = std::uint8_t(check.highestEntry);
            result.colours = std::uint8_t(colours);
        }
    }
    return result;
}

}  // namespace

// The header values that make PixelToGeo or GeoToPixel fail at every pointer move. A map
// without tiles converts nothing, so its bounds cannot fail.
std::vector<std::string> HeaderBoundsProblems(const MapLevelHeader& h) {
    std::vector<std::string> problems;
    if (h.TileCols == 0 || h.TileRows == 0) return problems;
    const auto emit = [&](std::string text) { problems.push_back("header: " + std::move(text)); };
    const struct {
        const char* name;
        std::int32_t micro;
        double degrees;
    } latitudes[] = {{"MapTop", h.TopMicro, h.Top}, {"MapBottom", h.BottomMicro, h.Bottom}};
    for (const auto& latitude : latitudes) {
        if (std::llabs(std::int64_t(latitude.micro)) < kPoleMicro) continue;
        std::string failure;
        try {
            MercatorY(latitude.degrees);
            failure = "has no meaning there";
        } catch (const FloatingPointError& error) {
            failure = std::string("fails (") + error.what() + ")";
        }
        emit(std::string(latitude.name) + " " + DegreesText(latitude.micro) + " lies at or beyond a pole: MercatorY(" +
             latitude.name + ") in PixelToGeo " + failure);
    }
    if (h.TopMicro == h.BottomMicro)
        emit("MapTop equals MapBottom (" + DegreesText(h.TopMicro) +
             "): GeoToPixel divides by MapBottom - MapTop, which is 0");
    if (h.LeftMicro == h.RightMicro)
        emit("MapLeft equals MapRight (" + DegreesText(h.LeftMicro) +
             "): GeoToPixel divides by MapRight - MapLeft, which is 0");
    return problems;
}

std::int64_t CheckMap(const MapLevelFile& map, const std::function<void(const Finding&)>& report) {
    std::int64_t found = 0;
    const MapLevelHeader& header = map.Header();
    for (std::string& problem : HeaderBoundsProblems(header)) {
        ++found;
        report({-1, 0, 0, std::move(problem), {}});
    }

    // Records in offset order, each distinct one checked once.
    const std::int64_t tiles = std::int64_t(map.Offsets().size());
    std::vector<TileResult> results(static_cast<std::size_t>(tiles));
    for (std::int64_t index = 0; index < tiles; ++index)
        results[std::size_t(index)].outcome = map.Locate(index).outcome;
    Window window(map);
    // Entries at one offset may still differ in length (their next entries differ).
    std::vector<std::pair<std::int64_t, TileResult>> atOffset;
    std::int64_t offset = -1;
    for (const std::int64_t index : map.EntriesByOffset()) {
        const RecordLocation where = map.Locate(index);
        if (where.offset != offset) {
            atOffset.clear();
            offset = where.offset;
        }
        const auto same = std::find_if(atOffset.begin(), atOffset.end(),
                                       [&](const auto& seen) { return seen.first == where.length; });
        if (same != atOffset.end()) {
            results[std::size_t(index)] = same->second;
            continue;
        }
        const TileResult result = Check(window.Bytes(where.offset, where.length));
        atOffset.emplace_back(where.length, result);
        results[std::size_t(index)] = result;
    }

    const std::int32_t cols = std::max(header.TileCols, 1);
    for (std::int64_t index = 0; index < tiles; ++index) {
        const TileResult& result = results[std::size_t(index)];
        const auto col = std::int32_t(index % cols), row = std::int32_t(index / cols);
        const std::string where = "tile " + std::to_string(col) + "," + std::to_string(row) + ": ";
        if (result.outcome != MapOutcome::Ok) {
            ++found;
            report({index, col, row, where + OutcomeText(result.outcome), OutcomeText(result.outcome)});
        }
        if (result.highest != kNoEntry) {
            ++found;
            report({index, col, row,
                    where + "code stream draws palette entry " + std::to_string(result.highest) +
                        ", beyond the record's " + std::to_string(result.colours) + " colours (drawn black)",
                    "code stream draws palette entries beyond the record's colours (drawn black)"});
        }
    }
    return found;
}

std::int64_t CheckMapFile(const std::string& path, const std::function<void(const Finding&)>& report) {
    MapLevelFile map;
    const MapOutcome opened = map.Open(path);
    if (opened != MapOutcome::Ok) {
        report({-1, 0, 0, OutcomeText(opened), {}});
        return 1;
    }
    return CheckMap(map, report);
}

}  // namespace mapcheck
