/*
 * Turns a GDAL raster in EPSG:3857 into a map level file and opens the result again.
 * TessellorCreateCopy first checks the input's placement, bands and options and fills in the
 * header, so that an input refused there leaves no output behind. It then hands the map writer a
 * callback that reads, colours and composes one tile at a time, with a lock around the GDAL reads.
 * Paths under /vsi are written through VirtualOutput, which deletes its file unless Commit closes
 * it successfully; other paths use the writer's own output. Failures are reported through CPLError
 * and a null return.
 */
#include "gdal/tessellor_create_copy.h"

#include <cpl_vsi.h>
#include <cpl_vsi_error.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mapformat/level_name.h"
#include "mapwriter/map_input.h"
#include "mapwriter/map_writer.h"
#include "mapwriter/raster_bands.h"
#include "mapwriter/title_text.h"

const char* const kTessellorCreationOptions =
    "<CreationOptionList>"
    "<Option name='LEVEL' type='int' min='0' max='255' description='the level byte; default: "
    "the two digits before the extension, else 1'/>"
    "<Option name='TITLE' type='string' description='the map name, at most 98 bytes in "
    "Windows-1252 (given as UTF-8)'/>"
    "</CreationOptionList>";

namespace {

using mapformat::kTilePixels;
using mapformat::kTileSide;

// LEVEL when given, else the two digits before the extension of the output's name, else 1.
int LevelOf(const char* path, const char* levelText) {
    // The text has passed IsLevelText by the time it gets here, so atoi sees one to three digits.
    if (levelText) return std::atoi(levelText);
    return mapformat::LevelDigits(path).value_or(1);
}

// A map level file written through GDAL's virtual file API (/vsimem/, or /vsis3/ and the like
// with CPL_VSIL_USE_TEMP_FILE_FOR_RANDOM_WRITE=YES): straight to its path, which a write that
// does not complete removes again.
class VirtualOutput final : public mapwriter::LevelOutput {
public:
    // Returns an output that is open and has passed a seek test, or null with `error` filled in.
    static std::unique_ptr<mapwriter::LevelOutput> Make(const std::string& path, mapwriter::WriteError& error) {
        // The offset table comes first and is known only when the last tile is written.
        const mapwriter::WriteError cannotSeek{
            mapwriter::WriteOutcome::BadOutput,
            "the output cannot seek back, and a map level file's offset table comes first and is known only "
            "when its last tile is written; write it to a file or to /vsimem/ and copy that (on cloud storage, "
            "CPL_VSIL_USE_TEMP_FILE_FOR_RANDOM_WRITE=YES does so)"};
        // With the option on, GDAL may collect the writes in a local temporary file, which makes
        // random writes possible on storage that only takes a file in one piece.
        const bool localCopy = CPLTestBool(CPLGetConfigOption("CPL_VSIL_USE_TEMP_FILE_FOR_RANDOM_WRITE", "NO"));
        if (!VSISupportsRandomWrite(path.c_str(), localCopy)) {
            error = cannotSeek;
            return nullptr;
        }
        // Clears any earlier message, so that LastReason speaks of this open; the TRUE below asks
        // GDAL to record why it fails.
        VSIErrorReset();
        VSILFILE* file = VSIFOpenExL(path.c_str(), "wb", TRUE);
        if (file == nullptr) {
            error = {mapwriter::WriteOutcome::CannotCreate, "cannot create it: " + LastReason()};
            return nullptr;
        }
        // The constructor is private, which make_unique cannot reach. From here the object owns
        // the handle: a return without it closes the file and removes the path.
        auto output = std::unique_ptr<VirtualOutput>(new VirtualOutput(path, file));
        // Some streams (/vsistdout/) claim to seek; a seek past the start before any byte is
        // written finds out without writing one.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // The second seek puts the position back to the start, where the writer expects to begin.
        // The quiet handler keeps a failed probe from printing GDAL's own error beside ours.
        const bool seeks = output->Seek(1) && output->Seek(0);
        CPLPopErrorHandler();
        if (!seeks) {
            error = cannotSeek;
            return nullptr;
        }
        return output;
    }
    // A null handle means that Commit has run and settled the file's fate. Otherwise the write was
    // abandoned; the file is closed before it is unlinked.
    ~VirtualOutput() override {
        if (file_ == nullptr) return;
        VSIFCloseL(file_);
        VSIUnlink(path_.c_str());
    }
    VirtualOutput(const VirtualOutput&) = delete;
    VirtualOutput& operator=(const VirtualOutput&) = delete;

    bool Write(std::span<const std::uint8_t> bytes) override {
        // An empty span succeeds without a call, and a short write counts as a failure.
        return bytes.empty() || VSIFWriteL(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    }
    bool Seek(std::int64_t offset) override { return VSIFSeekL(file_, vsi_l_offset(offset), SEEK_SET) == 0; }
    bool Commit() override {
        // The handle is given up before closing, whatever the close returns, so the destructor can
        // neither close it twice nor delete a finished file.
        VSILFILE* file = std::exchange(file_, nullptr);
        // Buffered data may reach the storage only at the close, so a failed close is a failed
        // write and the file goes.
        if (VSIFCloseL(file) == 0) return true;
        VSIUnlink(path_.c_str());
        return false;
    }
    std::string Reason() const override { return LastReason(); }

private:
    VirtualOutput(std::string path, VSILFILE* file) : path_(std::move(path)), file_(file) {}

    static std::string LastReason() {
        const char* message = VSIGetLastErrorMsg();
        // GDAL may have recorded no message; the fallback keeps the error text from ending in
        // nothing.
        return message != nullptr && *message != '\0' ? message : "the virtual file system refused it";
    }

    std::string path_;
    VSILFILE* file_;
};

// Accepts plain digits only: no sign, space or empty text. "007" passes as 7, while "256" and the
// four characters of "0255" are refused.
bool IsLevelText(const char* text) {
    if (!text || !*text) return false;
    for (const char* c = text; *c; ++c)
        if (!std::isdigit(std::uint8_t(*c))) return false;
    // The length is tested first, so atoi gets no number too large for an int.
    return std::strlen(text) <= 3 && std::atoi(text) <= 255;
}

}  // namespace

// Returns the new file opened as a dataset, or null after a CPLError. Every check on the input and
// options comes before WriteMapLevel, the first step that touches the output.
GDALDataset* TessellorCreateCopy(const char* path, GDALDataset* source, int /*strict*/, char** options,
                                 GDALProgressFunc progress, void* progressData) {
    if (!progress) progress = GDALDummyProgress;
    OGRSpatialReference mercator;
    mercator.importFromEPSG(3857);
    const OGRSpatialReference* srs = source->GetSpatialRef();
    // An input with ground control points but no coordinate system of its own passes this test and
    // gets the next message, which advises gdalwarp.
    if (!srs && source->GetGCPCount() == 0) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "Tessellor: the input has no coordinate system, so nothing places it on the globe. Give it one with "
                 "its edges, e.g. gdal_translate -a_srs EPSG:4326 -a_ullr WEST NORTH EAST SOUTH in.jpg placed.tif "
                 "(degrees) and then gdalwarp -t_srs EPSG:3857 placed.tif mercator.tif; or make the map straight "
                 "from the picture with tessellor-cli encode in.jpg --bounds NORTH,SOUTH,WEST,EAST --level N -o "
                 "map.dat");
        return nullptr;
    }
    if (!srs || !srs->IsSame(&mercator)) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "Tessellor: a map level file has Mercator rows (EPSG:3857), and the input is "
                 "%s; reproject it first, e.g. gdalwarp -t_srs EPSG:3857 in.tif mercator.tif",
                 srs ? (srs->GetName() ? srs->GetName() : "another coordinate system") : "not georeferenced");
        return nullptr;
    }
    double gt[6];
    // gt[0] and gt[3] are the upper left corner, gt[1] and gt[5] the pixel's width and height,
    // gt[2] and gt[4] the rotation. gt[5] is negative when rows run south, as the header's top and
    // bottom require.
    if (source->GetGeoTransform(gt) != CE_None || gt[2] != 0 || gt[4] != 0 || gt[1] <= 0 || gt[5] >= 0) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "Tessellor: the input needs a north-up geotransform without rotation; "
                 "gdalwarp -t_srs EPSG:3857 makes one");
        return nullptr;
    }
    const int bandCount = source->GetRasterCount();
    if (bandCount < 1) {
        CPLError(CE_Failure, CPLE_NotSupported, "Tessellor: the input has no raster bands");
        return nullptr;
    }
    const char* levelText = CSLFetchNameValue(options, "LEVEL");
    if (levelText && !IsLevelText(levelText)) {
        CPLError(CE_Failure, CPLE_IllegalArg, "Tessellor: LEVEL must be a whole number from 0 to 255");
        return nullptr;
    }
    const char* titleText = CSLFetchNameValueDef(options, "TITLE", "");
    const mapwriter::TitleConversion title = mapwriter::TitleFromUtf8(titleText);
    if (!title.error.empty()) {
        CPLError(CE_Failure, CPLE_IllegalArg, "Tessellor: TITLE: %s", title.error.c_str());
        return nullptr;
    }

    // The grid: the input's pixels padded to whole tiles right and down at its own scale.
    const int width = source->GetRasterXSize(), height = source->GetRasterYSize();
    mapwriter::MapLevelHeader header;
    // Rounds up to whole tiles: a width of 1000 gives (1000 + 255) / 256 = 4 columns, 1024 pixels.
    // The sum is taken in 64 bits because a width near the int limit would overflow.
    header.cols = std::int32_t((std::int64_t(width) + kTileSide - 1) / kTileSide);
    header.rows = std::int32_t((std::int64_t(height) + kTileSide - 1) / kTileSide);
    header.level = LevelOf(path, levelText);
    header.title = title.bytes;
    // The far edges come from the padded grid, not from the input's size, or the picture would be
    // stretched. At 10 m a pixel, 1000 pixels in 4 columns end 10240 m from the left edge, not
    // 10000.
    const double right = gt[0] + double(header.cols) * kTileSide * gt[1];
    const double bottom = gt[3] + double(header.rows) * kTileSide * gt[5];
    // Dividing metres by the earth's radius gives Mercator units. Rows need the inverse projection
    // to become latitudes; longitude is linear, so a factor is enough.
    const auto top = mapwriter::MicroDegrees(LatitudeOfMercator(gt[3] / kEarthRadius));
    const auto bottomMicro = mapwriter::MicroDegrees(LatitudeOfMercator(bottom / kEarthRadius));
    const auto left = mapwriter::MicroDegrees(gt[0] / kEarthRadius * kDegreesPerRadian);
    const auto rightMicro = mapwriter::MicroDegrees(right / kEarthRadius * kDegreesPerRadian);
    if (!top || !bottomMicro || !left || !rightMicro) {
        CPLError(CE_Failure, CPLE_IllegalArg, "Tessellor: the input's extent has no map bounds");
        return nullptr;
    }
    header.top = *top, header.bottom = *bottomMicro, header.left = *left, header.right = *rightMicro;
    if (const std::string problem = mapwriter::CheckHeader(header); !problem.empty()) {
        CPLError(CE_Failure, CPLE_IllegalArg, "Tessellor: %s", problem.c_str());
        return nullptr;
    }

    // Colour bands: red, green and blue by interpretation or the first three; one band is
    // grey, or palette indices when it has a colour table. Bands wider than a byte are scaled
    // from the range of their values.
    std::vector<int> colours;
    // GDAL counts bands from 1, so 0 means not found yet. When two bands claim the same colour,
    // the first keeps it.
    int red = 0, green = 0, blue = 0;
    for (int b = 1; b <= bandCount; ++b) {
        const GDALColorInterp interp = source->GetRasterBand(b)->GetColorInterpretation();
        if (interp == GCI_RedBand && !red) red = b;
        if (interp == GCI_GreenBand && !green) green = b;
        if (interp == GCI_BlueBand && !blue) blue = b;
    }
    // The interpretation counts only when all three colours are found. Blue, green, red bands are
    // thus put in order, while a grey band with an alpha band falls through to band 1 alone.
    if (red && green && blue)
        colours = {red, green, blue};
    else if (bandCount >= 3)
        colours = {1, 2, 3};
    else
        colours = {1};
    std::vector<GDALRasterBandH> bands;
    for (int b : colours) bands.push_back(GDALRasterBand::ToHandle(source->GetRasterBand(b)));
    // The table belongs to the source's band and is only borrowed, so the source must stay open
    // until the write ends.
    const GDALColorTable* palette = colours.size() == 1 ? source->GetRasterBand(1)->GetColorTable() : nullptr;
    std::optional<mapwriter::ValueRange> range;
    // Palette values are indices and must not be scaled, or they would pick other colours. `range`
    // then stays empty, as it does for bands that need no scaling.
    if (!palette && mapwriter::NeedsScaling(bands)) {
        std::string error;
        range = mapwriter::RangeOfBands(bands, error);
        if (!range) {
            CPLError(CE_Failure, CPLE_AppDefined, "Tessellor: the input: %s", error.c_str());
            return nullptr;
        }
        CPLDebug("Tessellor", "values %s scaled to 0-255", mapwriter::ValueRangeText(*range).c_str());
    }

    std::mutex reading;  // a GDAL dataset serves one thread at a time
    // The callback holds references to this function's locals, so it must not outlive the call.
    // Each call has its own planes, which leaves only the GDAL read to be serialised.
    const mapwriter::CoveredTileSource tileSource = [&](std::int32_t col, std::int32_t row,
                                                        std::span<std::uint32_t> pixels) {
        const int x0 = col * kTileSide, y0 = row * kTileSide;
        // The window is cut at the input's edge: with a width of 1000, column 3 starts at 768 and
        // reads 232 pixels. Rounding up the grid guarantees at least one pixel each way.
        const int w = std::min(kTileSide, width - x0), h = std::min(kTileSide, height - y0);
        const std::size_t plane = std::size_t(kTilePixels);
        // Room for the palette's colours, which replace its index and coverage planes in place.
        std::vector<std::uint8_t> planes(plane * (palette ? 4 : colours.size() + 1), 0);
        {
            const std::lock_guard lock(reading);
            mapwriter::ReadTileWindow(bands, range, x0, y0, w, h, std::span(planes).first(plane * (colours.size() + 1)),
                                      0);
        }
        int colourBands = int(colours.size());
        if (palette) {
            for (std::size_t i = 0; i < plane; ++i) {
                const GDALColorEntry* entry = palette->GetColorEntry(planes[i]);
                // Coverage is saved first because green is about to overwrite its plane. The index
                // was likewise looked up before red replaces it.
                const std::uint8_t coverage = planes[plane + i];
                planes[i] = entry ? std::uint8_t(entry->c1) : 0;
                planes[plane + i] = entry ? std::uint8_t(entry->c2) : 0;
                planes[2 * plane + i] = entry ? std::uint8_t(entry->c3) : 0;
                // The lower of the mask and the entry's alpha wins, so either can make a pixel
                // transparent. An index outside the table has no entry and gets coverage 0.
                planes[3 * plane + i] = entry ? std::uint8_t(std::min<int>(coverage, entry->c4)) : 0;
            }
            colourBands = 3;
        }
        // A tile with no covered pixel is reported as having no picture instead of being stored as
        // a blank one.
        return mapwriter::ComposeTile(planes, colourBands, pixels) == mapwriter::TileCoverage::Empty
                   ? mapwriter::TileContent::NoPicture
                   : mapwriter::TileContent::Picture;
    };
    mapwriter::WriteOptions writeOptions;
    // A callback that answers FALSE stops the write after that tile; the partial file goes.
    writeOptions.progress = [&](std::int64_t written, std::int64_t total) {
        // The division is done in doubles, as GDAL expects a fraction: 3 of 12 tiles give 0.25,
        // where integers would give 0.
        return progress(double(written) / double(total), "", progressData) != FALSE;
    };
    // GDAL's virtual files through its file API; local files through the writer's own, which
    // writes a temporary file and renames it.
    if (STARTS_WITH(path, "/vsi"))
        writeOptions.output = [](const std::filesystem::path& target, mapwriter::WriteError& error) {
            return VirtualOutput::Make(target.string(), error);
        };
    const mapwriter::WriteResult result = mapwriter::WriteMapLevel(path, header, tileSource, writeOptions);
    if (!result.error.empty()) {
        // A stop asked for by the progress callback is reported as an interrupt, so callers can
        // tell it from a failed write.
        const bool cancelled = result.outcome == mapwriter::WriteOutcome::Cancelled;
        CPLError(CE_Failure, cancelled ? CPLE_UserInterrupt : CPLE_FileIO, "Tessellor: %s: %s", path,
                 result.error.c_str());
        return nullptr;
    }
    // The result is read back from the finished file, so it shows the padded size and stored
    // colours, not the source's.
    return GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_READONLY);
}
