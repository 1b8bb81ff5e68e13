// The Tessellor raster driver: one dataset per map level file, three Byte bands (red, green,
// blue) in 256 x 256 blocks, one block per tile, a per-dataset mask for tiles without a
// picture (all-valid when every tile has one), EPSG:3857, and the lower levels of the same map
// as overviews (open option SIBLING_OVERVIEWS=NO leaves them out, for an .ovr instead).
#include "gdal/tessellor_driver.h"

#if TESSELLOR_GDAL_WRITER
#include "gdal/tessellor_create_copy.h"
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_pam.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "geo/projection.h"
#include "mapcheck/map_check.h"
#include "mapformat/level_name.h"
#include "mapformat/map_level_file.h"
#include "platform/ansi_text.h"

namespace {

using namespace mapformat;

constexpr int kBands = 3;
// What finding that every tile has a picture may cost: a header read per distinct record, and
// each read costs the storage at least the page it lies on. Past either bound, and on a network
// file system, where each read is a request, a map keeps the per-dataset mask, right for any map.
constexpr std::size_t kMaskProbeRecords = 1 << 16;
constexpr std::int64_t kMaskProbePageBytes = 4096;
constexpr std::int64_t kMaskProbeBytes = std::int64_t(64) << 20;
constexpr char kOpenOptions[] =
    "<OpenOptionList>"
    "<Option name='SIBLING_OVERVIEWS' type='boolean' default='YES' description='Whether the lower level files "
    "of the same map beside it serve as its overviews'/>"
    "</OpenOptionList>";

// A GDAL virtual file (/vsimem/, /vsizip/, ...) as a source of bytes. GDAL's handles keep a
// position, so reads take turns.
class VsiSource final : public ByteSource {
public:
    explicit VsiSource(VSILFILE* file) : file_(file) {
        if (VSIFSeekL(file_, 0, SEEK_END) == 0) size_ = std::int64_t(VSIFTellL(file_));
    }
    ~VsiSource() override { VSIFCloseL(file_); }
    VsiSource(const VsiSource&) = delete;
    VsiSource& operator=(const VsiSource&) = delete;

    std::int64_t Size() const override { return size_; }
    std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const override {
        if (offset < 0 || out.empty()) return 0;
        const std::lock_guard lock(mutex_);
        if (VSIFSeekL(file_, vsi_l_offset(offset), SEEK_SET) != 0) return 0;
        return VSIFReadL(out.data(), 1, out.size(), file_);
    }

private:
    VSILFILE* file_;
    std::int64_t size_ = 0;
    mutable std::mutex mutex_;
};

// Local files go straight to the reader (positioned reads, no lock); GDAL's virtual files
// through VSI.
MapOutcome OpenThroughCore(const std::string& path, MapLevelFile& file) {
    if (STARTS_WITH(path.c_str(), "/vsi")) {
        VSILFILE* handle = VSIFOpenL(path.c_str(), "rb");
        if (handle == nullptr) return MapOutcome::CannotOpen;
        return file.Open(std::make_unique<VsiSource>(handle));
    }
    return file.Open(path);
}

std::string Windows1252ToUtf8(const std::string& text) {
    std::string utf8;
    for (const char byte : text) {
        const char32_t c = platform::Windows1252ToUnicode(std::uint8_t(byte));
        if (c < 0x80) {
            utf8 += char(c);
        } else if (c < 0x800) {
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        } else {
            utf8 += char(0xE0 | (c >> 12));
            utf8 += char(0x80 | ((c >> 6) & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

class TessellorDataset;

// Where a band's colour lies in a decoded pixel: red in bits 16-23, green 8-15, blue 0-7.
constexpr int ColourShift(int band) {
    return 8 * (kBands - band);
}

// The mask shared by the three bands: 0 over tiles without a picture, 255 elsewhere.
class TessellorMaskBand final : public GDALRasterBand {
public:
    explicit TessellorMaskBand(TessellorDataset* dataset);

protected:
    CPLErr IReadBlock(int blockX, int blockY, void* image) override;
};

class TessellorRasterBand final : public GDALPamRasterBand {
public:
    TessellorRasterBand(TessellorDataset* dataset, int band);

    GDALColorInterp GetColorInterpretation() override;
    int GetMaskFlags() override;
    GDALRasterBand* GetMaskBand() override;
    int GetOverviewCount() override;
    GDALRasterBand* GetOverview(int index) override;

protected:
    CPLErr IReadBlock(int blockX, int blockY, void* image) override;
};

class TessellorDataset final : public GDALPamDataset {
public:
    static int Identify(GDALOpenInfo* info);
    static GDALDataset* Open(GDALOpenInfo* info);

    CPLErr GetGeoTransform(double* transform) override;
    const OGRSpatialReference* GetSpatialRef() const override { return &srs_; }

protected:
    CPLErr IBuildOverviews(const char* resampling, int overviewCount, const int* overviewList, int bandCount,
                           const int* bandList, GDALProgressFunc progress, void* progressData,
                           CSLConstList options) override;
    CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int width, int height, void* data, int bufWidth, int bufHeight,
                     GDALDataType bufType, int bandCount, int* bandMap, GSpacing pixelSpace, GSpacing lineSpace,
                     GSpacing bandSpace, GDALRasterIOExtraArg* extra) override;

private:
    friend class TessellorRasterBand;
    friend class TessellorMaskBand;

    // The dataset of an open file; null (and a message in `error`) when it cannot be one.
    static std::unique_ptr<TessellorDataset> FromFile(const std::string& path, std::string& error);
    void AddSiblingOverviews(const std::string& path);
    // The sibling overviews, looked for on first use: a full-size read never needs them, and
    // opening every sibling file would cost each open a few file reads.
    const std::vector<std::unique_ptr<TessellorDataset>>& Overviews() {
        if (!siblingsSearched_) {
            siblingsSearched_ = true;
            AddSiblingOverviews(path_);
        }
        return overviews_;
    }

    // GMF_ALL_VALID when no tile can lack a picture, so that a copy gets no mask of 255s;
    // decided on first use from the table and one header read per distinct record, where those
    // reads stay within the probe's bounds.
    int MaskFlags() {
        if (maskFlags_ == 0) maskFlags_ = EveryTileHasPicture() ? GMF_ALL_VALID : GMF_PER_DATASET;
        return maskFlags_;
    }
    bool EveryTileHasPicture() const;

    std::int64_t TileIndex(int blockX, int blockY) const {
        return std::int64_t(blockX) + std::int64_t(blockY) * std::int64_t(file_.Header().TileCols);
    }

    MapLevelFile file_;
    std::array<double, 6> geoTransform_{};
    OGRSpatialReference srs_;
    std::unique_ptr<TessellorMaskBand> mask_;
    std::string path_;  // as opened, for the sibling search
    bool siblingsSearched_ = false;
    int maskFlags_ = 0;                                         // not decided yet
    std::vector<std::unique_ptr<TessellorDataset>> overviews_;  // largest first
};

TessellorMaskBand::TessellorMaskBand(TessellorDataset* dataset) {
    poDS = dataset;
    nBand = 0;
    nRasterXSize = dataset->GetRasterXSize();
    nRasterYSize = dataset->GetRasterYSize();
    eDataType = GDT_Byte;
    nBlockXSize = kTileSide;
    nBlockYSize = kTileSide;
}

CPLErr TessellorMaskBand::IReadBlock(int blockX, int blockY, void* image) {
    const auto& dataset = *static_cast<TessellorDataset*>(poDS);
    const bool picture = dataset.file_.HasPicture(dataset.TileIndex(blockX, blockY));
    std::memset(image, picture ? 255 : 0, std::size_t(kTilePixels));
    return CE_None;
}

TessellorRasterBand::TessellorRasterBand(TessellorDataset* dataset, int band) {
    poDS = dataset;
    nBand = band;
    eDataType = GDT_Byte;
    nBlockXSize = kTileSide;
    nBlockYSize = kTileSide;
}

GDALColorInterp TessellorRasterBand::GetColorInterpretation() {
    static constexpr GDALColorInterp kInterp[kBands] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    return kInterp[nBand - 1];
}

int TessellorRasterBand::GetMaskFlags() {
    return static_cast<TessellorDataset*>(poDS)->MaskFlags();
}

GDALRasterBand* TessellorRasterBand::GetMaskBand() {
    return static_cast<TessellorDataset*>(poDS)->mask_.get();
}

int TessellorRasterBand::GetOverviewCount() {
    const auto& overviews = static_cast<TessellorDataset*>(poDS)->Overviews();
    if (!overviews.empty()) return int(overviews.size());
    return GDALPamRasterBand::GetOverviewCount();  // external .ovr files
}

GDALRasterBand* TessellorRasterBand::GetOverview(int index) {
    const auto& overviews = static_cast<TessellorDataset*>(poDS)->Overviews();
    if (overviews.empty()) return GDALPamRasterBand::GetOverview(index);
    if (index < 0 || index >= int(overviews.size())) return nullptr;
    return overviews[std::size_t(index)]->GetRasterBand(nBand);
}

// The decoded tile of this thread, reused: a fresh 256 KiB buffer per tile costs page faults.
TilePixels TileBuffer() {
    thread_local std::vector<std::uint32_t> pixels(kTilePixels);
    return TilePixels(pixels.data(), kTilePixels);
}

// One colour of a tile's pixels as bytes into a buffer with the given spacing; the
// unaliased pointers let the common dense case vectorise.
void CopyColour(const std::uint32_t* __restrict pixels, GByte* __restrict out, GSpacing pixelSpace, GSpacing lineSpace,
                int shift) {
    constexpr int kSide = kTileSide;
    for (int row = 0; row < kSide; ++row, pixels += kSide, out += lineSpace) {
        if (pixelSpace == 1) {
            for (int x = 0; x < kSide; ++x) out[x] = GByte(pixels[x] >> shift);
        } else {
            GByte* at = out;
            for (int x = 0; x < kSide; ++x, at += pixelSpace) *at = GByte(pixels[x] >> shift);
        }
    }
}

// Red, green and blue side by side, the layout that viewers and gdal_translate ask for. A
// pixel 0x00RRGGBB byte-swapped and shifted holds R, G, B in memory order, and four of those
// pack into three 32-bit words (little-endian hosts; others take the plain loop).
void CopyRgbPortable(const std::uint32_t* __restrict pixels, GByte* __restrict out, GSpacing lineSpace) {
    constexpr int kSide = kTileSide;
    for (int row = 0; row < kSide; ++row, pixels += kSide, out += lineSpace) {
        GByte* at = out;
        if constexpr (std::endian::native == std::endian::little) {
            for (int x = 0; x < kSide; x += 4, at += 12) {
                const std::uint32_t q0 = __builtin_bswap32(pixels[x]) >> 8, q1 = __builtin_bswap32(pixels[x + 1]) >> 8,
                                    q2 = __builtin_bswap32(pixels[x + 2]) >> 8,
                                    q3 = __builtin_bswap32(pixels[x + 3]) >> 8;
                const std::uint32_t w0 = q0 | (q1 << 24), w1 = (q1 >> 8) | (q2 << 16), w2 = (q2 >> 16) | (q3 << 8);
                std::memcpy(at, &w0, 4);
                std::memcpy(at + 4, &w1, 4);
                std::memcpy(at + 8, &w2, 4);
            }
        } else {
            for (int x = 0; x < kSide; ++x, at += 3) {
                for (int band = 1; band <= kBands; ++band) at[band - 1] = GByte(pixels[x] >> ColourShift(band));
            }
        }
    }
}

#if defined(__x86_64__)
// The same with one byte shuffle per four pixels, on processors that have it (nearly all).
// Each store writes 16 bytes of which the next one overwrites the last 4, except at a row's end.
__attribute__((target("ssse3"))) void CopyRgbSsse3(const std::uint32_t* pixels, GByte* out, GSpacing lineSpace) {
    constexpr int kSide = kTileSide;
    const __m128i toRgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (int row = 0; row < kSide; ++row, pixels += kSide, out += lineSpace) {
        GByte* at = out;
        int x = 0;
        for (; x < kSide - 4; x += 4, at += 12) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_shuffle_epi8(four, toRgb));
        }
        const __m128i last = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x)), toRgb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), last);
        const std::uint32_t tail = std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(last, 8)));
        std::memcpy(at + 8, &tail, 4);
    }
}
#endif

// Whether CopyRgb may shuffle: the processor has it and the configuration option
// TESSELLOR_USE_SSSE3 (default YES) does not forbid it.
bool UseShuffle() {
#if defined(__x86_64__)
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported && CPLTestBool(CPLGetConfigOption("TESSELLOR_USE_SSSE3", "YES"));
#else
    return false;
#endif
}

void CopyRgb(const std::uint32_t* pixels, GByte* out, GSpacing lineSpace, bool shuffle) {
#if defined(__x86_64__)
    if (shuffle) return CopyRgbSsse3(pixels, out, lineSpace);
#endif
    (void)shuffle;
    CopyRgbPortable(pixels, out, lineSpace);
}

// Decodes the tile once and hands its other two colours to the sibling bands' blocks, since
// GDAL asks for each band's block separately.
CPLErr TessellorRasterBand::IReadBlock(int blockX, int blockY, void* image) {
    auto& dataset = *static_cast<TessellorDataset*>(poDS);
    const TilePixels pixels = TileBuffer();
    dataset.file_.DecodeTile(dataset.TileIndex(blockX, blockY), pixels);
    for (int band = 1; band <= kBands; ++band) {
        GByte* out = static_cast<GByte*>(image);
        GDALRasterBlock* block = nullptr;
        if (band != nBand) {
            GDALRasterBand* other = dataset.GetRasterBand(band);
            block = other->TryGetLockedBlockRef(blockX, blockY);
            if (block != nullptr) {  // that band has this tile already
                block->DropLock();
                continue;
            }
            block = other->GetLockedBlockRef(blockX, blockY, TRUE);
            if (block == nullptr) continue;
            out = static_cast<GByte*>(block->GetDataRef());
        }
        CopyColour(pixels.data(), out, 1, kTileSide, ColourShift(band));
        if (block != nullptr) block->DropLock();
    }
    return CE_None;
}

int TessellorDataset::Identify(GDALOpenInfo* info) {
    if (info->nHeaderBytes < kFileHeaderBytes || !HasMagic(info->pabyHeader, kFileMagic)) return FALSE;
    const std::int64_t cols = ReadInt32(info->pabyHeader + kColsOffset),
                       rows = ReadInt32(info->pabyHeader + kRowsOffset);
    // Each count is below 2^31, so their product fits in 64 bits; the table's bytes might not.
    return cols >= 0 && rows >= 0 && cols * rows <= kMaxTableBytes / 4;
}

std::unique_ptr<TessellorDataset> TessellorDataset::FromFile(const std::string& path, std::string& error) {
    auto dataset = std::make_unique<TessellorDataset>();
    const MapOutcome outcome = OpenThroughCore(path, dataset->file_);
    if (outcome != MapOutcome::Ok) {
        error = OutcomeText(outcome);
        return nullptr;
    }
    const MapLevelHeader& h = dataset->file_.Header();
    // GDAL sizes are int; the reader's table limit keeps every row and column of 256-pixel
    // tiles within that.
    static_assert(kMaxTableBytes / 4 <= INT32_MAX / kTileSide);
    if (h.TileCols == 0 || h.TileRows == 0) {
        error = "the map has no tiles";
        return nullptr;
    }
    // Bounds that no map can have would still give a geotransform, one that places the map
    // wrongly or not at all; they are refused in validate's words.
    if (const std::vector<std::string> problems = mapcheck::HeaderBoundsProblems(h); !problems.empty()) {
        error = problems.front();
        for (std::size_t i = 1; i < problems.size(); ++i) error += "; " + problems[i];
        return nullptr;
    }
    dataset->nRasterXSize = h.TileCols * kTileSide;
    dataset->nRasterYSize = h.TileRows * kTileSide;
    dataset->geoTransform_ = LevelGeoTransform({h.Top, h.Bottom, h.Left, h.Right, h.TileCols, h.TileRows});
    dataset->srs_.importFromEPSG(3857);
    dataset->srs_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    for (int band = 1; band <= kBands; ++band)
        dataset->SetBand(band, new TessellorRasterBand(dataset.get(), band));  // GDAL owns bands
    dataset->mask_ = std::make_unique<TessellorMaskBand>(dataset.get());
    // Set on the base object: the file says these, so nothing goes to an .aux.xml.
    dataset->GDALMajorObject::SetMetadataItem("INTERLEAVE", "PIXEL", "IMAGE_STRUCTURE");
    dataset->GDALMajorObject::SetMetadataItem("TITLE", Windows1252ToUtf8(h.Title).c_str());
    dataset->GDALMajorObject::SetMetadataItem("LEVEL", CPLSPrintf("%d", h.Level));
    dataset->GDALMajorObject::SetMetadataItem("MAP_TOP", CPLSPrintf("%.6f", h.Top));
    dataset->GDALMajorObject::SetMetadataItem("MAP_BOTTOM", CPLSPrintf("%.6f", h.Bottom));
    dataset->GDALMajorObject::SetMetadataItem("MAP_LEFT", CPLSPrintf("%.6f", h.Left));
    dataset->GDALMajorObject::SetMetadataItem("MAP_RIGHT", CPLSPrintf("%.6f", h.Right));
    dataset->SetDescription(path.c_str());
    return dataset;
}

bool TessellorDataset::EveryTileHasPicture() const {
    if (!VSIIsLocal(GetDescription())) return false;
    // Tiles that share a record share its answer: one tile of each distinct record is asked.
    const std::vector<std::int64_t> entries = file_.EntriesByOffset();
    if (entries.size() != file_.Offsets().size()) return false;  // a record lies outside the file
    std::vector<std::int64_t> firstTiles;
    std::int64_t offset = -1, lastPage = -1, pageBytes = 0;
    for (const std::int64_t index : entries) {
        const RecordLocation where = file_.Locate(index);
        if (where.length < kRecordHeaderBytes) return false;
        if (where.offset == offset) continue;
        if (firstTiles.size() == kMaskProbeRecords) return false;
        offset = where.offset;
        firstTiles.push_back(index);
        // Records come by rising offset, so a page already counted is the last one.
        const std::int64_t firstPage = std::max(offset / kMaskProbePageBytes, lastPage + 1);
        lastPage = std::max(lastPage, (offset + kRecordHeaderBytes - 1) / kMaskProbePageBytes);
        pageBytes += std::max<std::int64_t>(0, lastPage - firstPage + 1) * kMaskProbePageBytes;
        if (pageBytes > kMaskProbeBytes) return false;
    }
    return std::all_of(firstTiles.begin(), firstTiles.end(),
                       [&](std::int64_t index) { return file_.HasPicture(index); });
}

// The sibling levels cannot be rebuilt from here, and an .ovr would stay hidden behind them;
// the refusal says so and how to build an .ovr all the same.
CPLErr TessellorDataset::IBuildOverviews(const char* resampling, int overviewCount, const int* overviewList,
                                         int bandCount, const int* bandList, GDALProgressFunc progress,
                                         void* progressData, CSLConstList options) {
    if (overviewCount > 0 && !Overviews().empty()) {
        std::string names;
        for (const auto& overview : overviews_)
            names += (names.empty() ? "" : ", ") + std::string(CPLGetFilename(overview->GetDescription()));
        CPLError(CE_Failure, CPLE_NotSupported,
                 "%s: the overviews of this map are the lower level files beside it (%s), so no others are built. "
                 "To build an .ovr file instead, give the open option SIBLING_OVERVIEWS=NO (gdaladdo -oo "
                 "SIBLING_OVERVIEWS=NO ...); programs then see that .ovr only when they open the map with it too.",
                 GetDescription(), names.c_str());
        return CE_Failure;
    }
    return GDALPamDataset::IBuildOverviews(resampling, overviewCount, overviewList, bandCount, bandList, progress,
                                           progressData, options);
}

// Levels of one map are files "<base><two-digit level>.<ext>" in one folder; those of a lower
// level with the very same bounds are this level's overviews.
void TessellorDataset::AddSiblingOverviews(const std::string& path) {
    const MapLevelHeader& own = file_.Header();
    const std::vector<std::string> siblings = SiblingLevelPaths(path);
    for (auto sibling = siblings.rbegin(); sibling != siblings.rend(); ++sibling) {  // highest first
        VSIStatBufL stat;
        if (VSIStatL(sibling->c_str(), &stat) != 0) continue;
        std::string ignored;
        auto overview = FromFile(*sibling, ignored);
        if (overview == nullptr) continue;
        // What is found or set through an overview (statistics from a sample of it) belongs to
        // this map: the sibling file keeps no side-car of its own, as GeoTIFF's overviews do not.
        overview->nPamFlags |= GPF_DISABLED;
        const MapLevelHeader& h = overview->file_.Header();
        const bool smaller = h.TileCols <= own.TileCols && h.TileRows <= own.TileRows &&
                             (h.TileCols < own.TileCols || h.TileRows < own.TileRows);
        if (h.Level < own.Level && SameBounds(h, own) && smaller) overviews_.push_back(std::move(overview));
    }
    std::stable_sort(overviews_.begin(), overviews_.end(),
                     [](const auto& a, const auto& b) { return a->GetRasterXSize() > b->GetRasterXSize(); });
}

GDALDataset* TessellorDataset::Open(GDALOpenInfo* info) {
    if (!Identify(info)) return nullptr;
    if (info->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported, "%s: the Tessellor driver reads map level files only",
                 info->pszFilename);
        return nullptr;
    }
    std::string error;
    auto dataset = FromFile(info->pszFilename, error);
    if (dataset == nullptr) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", info->pszFilename, error.c_str());
        return nullptr;
    }
    dataset->path_ = info->pszFilename;
    dataset->siblingsSearched_ = !CPLFetchBool(info->papszOpenOptions, "SIBLING_OVERVIEWS", true);
    dataset->TryLoadXML(info->GetSiblingFiles());
    dataset->oOvManager.Initialize(dataset.get(), info->pszFilename, info->GetSiblingFiles());
    return dataset.release();
}

// Windows of whole tiles read at full size as bytes skip the block cache: each tile is decoded
// once, straight into the caller's buffer. Anything else takes GDAL's block path.
CPLErr TessellorDataset::IRasterIO(GDALRWFlag rw, int x, int y, int width, int height, void* data, int bufWidth,
                                   int bufHeight, GDALDataType bufType, int bandCount, int* bandMap,
                                   GSpacing pixelSpace, GSpacing lineSpace, GSpacing bandSpace,
                                   GDALRasterIOExtraArg* extra) {
    constexpr int kSide = kTileSide;
    const bool wholeTiles = x % kSide == 0 && y % kSide == 0 && width % kSide == 0 && height % kSide == 0;
    const bool direct = rw == GF_Read && wholeTiles && bufWidth == width && bufHeight == height &&
                        bufType == GDT_Byte &&
                        std::all_of(bandMap, bandMap + bandCount, [](int band) { return band >= 1 && band <= kBands; });
    if (!direct)
        return GDALPamDataset::IRasterIO(rw, x, y, width, height, data, bufWidth, bufHeight, bufType, bandCount,
                                         bandMap, pixelSpace, lineSpace, bandSpace, extra);
    const bool rgbInterleaved = bandCount == kBands && bandMap[0] == 1 && bandMap[1] == 2 && bandMap[2] == 3 &&
                                pixelSpace == kBands && bandSpace == 1;
    const bool shuffle = rgbInterleaved && UseShuffle();
    const TilePixels pixels = TileBuffer();
    const int cols = width / kSide, rows = height / kSide;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            file_.DecodeTile(TileIndex(x / kSide + col, y / kSide + row), pixels);
            GByte* corner = static_cast<GByte*>(data) + row * kSide * lineSpace + col * kSide * pixelSpace;
            if (rgbInterleaved) {
                CopyRgb(pixels.data(), corner, lineSpace, shuffle);
                continue;
            }
            for (int i = 0; i < bandCount; ++i)
                CopyColour(pixels.data(), corner + i * bandSpace, pixelSpace, lineSpace, ColourShift(bandMap[i]));
        }
        if (extra != nullptr && extra->pfnProgress != nullptr &&
            !extra->pfnProgress(double(row + 1) / rows, "", extra->pProgressData)) {
            CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated");
            return CE_Failure;
        }
    }
    return CE_None;
}

CPLErr TessellorDataset::GetGeoTransform(double* transform) {
    std::copy(geoTransform_.begin(), geoTransform_.end(), transform);
    return CE_None;
}

}  // namespace

extern "C" void GDALRegister_Tessellor() {
    if (!GDAL_CHECK_VERSION("Tessellor")) return;
    if (GDALGetDriverByName("Tessellor") != nullptr) return;
    auto* driver = new GDALDriver();  // the driver manager owns it
    driver->SetDescription("Tessellor");
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Tessellor map level file");
    driver->SetMetadataItem(GDAL_DMD_EXTENSION, "dat");
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
    driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST, kOpenOptions);
    driver->pfnOpen = TessellorDataset::Open;
    driver->pfnIdentify = TessellorDataset::Identify;
#if TESSELLOR_GDAL_WRITER
    driver->SetMetadataItem(GDAL_DCAP_CREATECOPY, "YES");
    driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte");
    driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, kTessellorCreationOptions);
    driver->pfnCreateCopy = TessellorCreateCopy;
#endif
    GetGDALDriverManager()->RegisterDriver(driver);
}
