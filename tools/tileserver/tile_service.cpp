/*
 * Answers HTTP requests for a set of maps with pages, JSON, a WMTS description, map tiles and
 * thumbnails. Handle parses the route, dispatches on its type and returns a complete response.
 * Texts and pages go through Fixed, which hashes the body into an ETag, while pictures carry an
 * ETag made from their cache key. The constructor prepares the map JSON, pages and Leaflet files,
 * and Handle later picks from them by name or by index, so those orders must stay aligned. Tile
 * and ThumbnailPng share one cache and one sequence: choose a level, open its file, look up a key
 * holding that file's identity, and draw, encode and insert on a miss.
 */
#include "tools/tileserver/tile_service.h"

#include <QFile>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <numbers>
#include <type_traits>

#include "geo/coordinate_text.h"
#include "tools/thumbnail.h"
#include "tools/tileserver/png_encode.h"
#include "tools/tileserver/tile_render.h"
#include "tools/tileserver/web_text.h"

namespace tileserver {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kXml = "application/xml";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// Shortest text that reads back as the same double, with a dot whatever the locale, as JSON and
// XML need: 0.5 gives "0.5". to_chars writes no terminator, so the string is cut at the returned
// end.
std::string Number(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Bodies are shared and immutable, so a stored page and the responses sending it can use the same
// bytes without copying.
std::shared_ptr<const std::string> Shared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// FNV-1a of some bytes, as a quoted ETag.
std::string ContentEtag(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The cast keeps bytes above 127 from being sign-extended into the upper bits of h. The
    // product wraps modulo 2^64, as the hash intends.
    for (const char c : bytes) h = (h ^ std::uint8_t(c)) * 0x100000001b3ull;
    // Needs 19 characters: 16 hex digits, two quotes and the terminator. The quotes are part of
    // the ETag and EtagMatches compares them too.
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
    return text;
}

// Plain-text response whose body repeats the code: Status(404, "no such map") sends "404 no such
// map" and a newline.
HttpResponse Status(int status, std::string_view why = {}) {
    HttpResponse response;
    response.status = status;
    response.contentType = kText;
    std::string text = std::to_string(status);
    if (!why.empty()) text += " " + std::string(why);
    response.body = Shared(text + "\n");
    return response;
}

// A body that does not change while the server runs, with its ETag; 304 when the client has it.
HttpResponse Fixed(std::shared_ptr<const std::string> body, std::string_view type, std::string_view ifNoneMatch,
                   bool cors = false) {
    HttpResponse response;
    // Hashed before the body is moved into the response below. Because the tag follows the
    // content, a body that varies with the request's host gets a different tag for each variant.
    response.etag = ContentEtag(*body);
    response.cacheable = true;
    response.cors = cors;
    // The 304 leaves before type and body are set, so it carries only the tag and the caching
    // flags.
    if (EtagMatches(ifNoneMatch, response.etag)) {
        response.status = 304;
        return response;
    }
    response.contentType = type;
    response.body = std::move(body);
    return response;
}

std::string ReadResource(const char* name) {
    QFile file(QString::fromLatin1(":/tileserver/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Nullopt means the file could not be opened, which the constructor records as missing; an empty
// file gives an empty string instead.
std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The suffix match is case-sensitive, and other endings fall back to a generic binary type.
std::string_view TypeOfName(std::string_view name) {
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".png")) return kPng;
    return "application/octet-stream";
}

double Degrees(std::int32_t micro) {
    return mapformat::MicroDegreesToDegrees(micro);
}

// One "key":"value" member without braces or commas, which the caller adds. The value arrives as
// Windows-1252, where a degree sign is the single byte 0xB0 and not valid UTF-8, so it is
// converted before being quoted for JSON.
std::string TextPair(std::string_view key, const std::string& cp1252) {
    return JsonString(key) + ":" + JsonString(Utf8FromWindows1252(cp1252));
}

// The map's four bounds in both text forms of the desktop viewer.
std::string BoundsTexts(const Map& map, bool decimal) {
    return "{" + TextPair("top", LatToText(decimal, Degrees(map.top))) + "," +
           TextPair("bottom", LatToText(decimal, Degrees(map.bottom))) + "," +
           TextPair("left", LonToText(decimal, Degrees(map.left))) + "," +
           TextPair("right", LonToText(decimal, Degrees(map.right))) + "}";
}

std::string MapJson(const Map& map) {
    std::string levels;
    // Lists the levels' own numbers, not their indices. The comma goes before each entry but the
    // first, recognised by the still empty string.
    for (const auto& level : map.levels) levels += (levels.empty() ? "" : ",") + std::to_string(level->Level());
    return "{\"name\":" + JsonString(map.name) + ",\"title\":" + JsonString(map.title) +
           ",\"path\":" + JsonString("/maps/" + UrlSegment(map.name) + "/") + ",\"levels\":[" + levels +
           "],\"minzoom\":" + std::to_string(map.minZoom) + ",\"maxzoom\":" + std::to_string(map.maxZoom) +
           ",\"bounds\":{\"top\":" + Number(Degrees(map.top)) + ",\"bottom\":" + Number(Degrees(map.bottom)) +
           ",\"left\":" + Number(Degrees(map.left)) + ",\"right\":" + Number(Degrees(map.right)) +
           "},\"text\":" + BoundsTexts(map, false) + ",\"decimal\":" + BoundsTexts(map, true) + "}";
}

// Web Mercator metres of a longitude and a latitude.
double MetresX(double lon) {
    // Degrees to radians times the radius, so 180 degrees gives pi times the radius, half the
    // world's width.
    return kEarthRadius * lon * std::numbers::pi / 180.0;
}
// The Mercator ordinate grows without limit towards the poles and passes pi near 85.05 degrees,
// which is why CapabilitiesXml clamps its result to the square world.
double MetresY(double lat) {
    return kEarthRadius * MercatorY(lat);
}

// Host names that may appear in URLs we write: letters, digits, dots, dashes, colons and
// brackets (an IPv6 address with its port).
bool PlainHost(std::string_view host) {
    // An empty host is refused as well, so that BaseUrl falls back to the configured address. The
    // cast below is needed because isalnum is undefined for negative char values.
    if (host.empty() || host.size() > 255) return false;
    for (const char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']')
            return false;
    return true;
}

}  // namespace

// Walks the comma-separated If-None-Match list using weak comparison. For the header "a", W/"b"
// and the tag "b", the first item differs, the second is trimmed, loses its W/ and matches. An
// empty header matches nothing.
bool EtagMatches(std::string_view header, std::string_view etag) {
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        // Without a comma, find returns npos and substr takes the whole remainder, making this the
        // last item.
        std::string_view item = header.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        // The star matches whatever the tag is, so callers must compare only once they know the
        // resource exists.
        if (item == "*") return true;
        if (item.starts_with("W/")) item.remove_prefix(2);
        if (!item.empty() && item == etag) return true;
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

std::string HttpDate(std::int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    // gmtime_r fills this local struct, so concurrent calls do not share the static buffer of
    // gmtime.
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    // Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters. Day and month names follow
    // the C locale in force, and HTTP wants the English ones, so LC_TIME has to stay at "C".
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// cache_ takes its size from options_, not from the moved-from parameter, which relies on options_
// being declared before cache_.
TileService::TileService(MapSet maps, ServiceOptions options)
    : maps_(std::move(maps)), options_(std::move(options)), cache_(options_.cacheBytes) {
    std::string list;
    for (const Map& map : maps_.maps) {
        // mapInfo_ keeps the order of maps_.maps, since Handle finds an entry by the map's index.
        // maps_ must therefore not be reordered afterwards.
        mapInfo_.push_back(MapJson(map));
        list += (list.empty() ? "" : ",") + mapInfo_.back();
    }
    mapList_ = "[" + list + "]";
    // Handle looks pages up with at(), which throws for an absent key, so each name it can ask for
    // has to be in this list.
    for (const char* name : {"index.html", "map.html", "index.js", "map.js", "style.css"})
        pages_[name] = Shared(ReadResource(name));
    // Runs over the enum's values from 0, so MarkerShadow must stay the last enumerator and the
    // values must have no gaps.
    for (int i = 0; i <= int(LeafletFile::MarkerShadow); ++i) {
        const std::string name(LeafletFileName(LeafletFile(i)));
        auto bytes = ReadFile(options_.leafletFolder + "/" + name);
        if (!bytes) missingLeaflet_.push_back(options_.leafletFolder + "/" + name);
        // A file that cannot be read still takes a slot, as a null pointer. Handle indexes
        // leaflet_ by enum value, and skipping one would shift the files after it.
        leaflet_.push_back(bytes ? Shared(std::move(*bytes)) : nullptr);
    }
}

void TileService::LogError(const std::string& line) const {
    if (options_.errorLog) options_.errorLog(line);
}

// Turns a failed Open into a response: 404 when the file is gone, 503 for other states. The
// detailed reason goes to the log, while the client gets a fixed text. Call it only when the state
// is not Ok.
HttpResponse TileService::Unservable(const LevelFile::Current& current) const {
    LogError(current.reason);
    return current.state == LevelFile::State::Gone ? Status(404, "the level file is gone")
                                                   : Status(503, "the level file cannot be read");
}

std::string TileService::BaseUrl(std::string_view host) const {
    return PlainHost(host) ? "http://" + std::string(host) : options_.baseUrl;
}

// The visitor is compiled once per route type, and the if constexpr chain keeps just the matching
// branch. Routes without a map come first; the remaining ones need a map member and share one
// lookup. The last else treats its route as a native tile, so a new route type needs its own
// branch before it.
HttpResponse TileService::Handle(const HttpRequest& request) {
    const ParsedRoute parsed = ParseRoute(request.method, request.target);
    if (parsed.status != 200) return Status(parsed.status);
    const auto findMap = [this](const std::string& name) { return maps_.Find(name); };
    // Pointer subtraction gives the index, which holds only for a pointer into maps_.maps itself,
    // not for one to a copied Map.
    const auto indexOf = [this](const Map* map) { return std::uint32_t(map - maps_.maps.data()); };

    return std::visit(
        [&](const auto& route) -> HttpResponse {
            using R = std::decay_t<decltype(route)>;
            if constexpr (std::is_same_v<R, IndexPage>) {
                return Fixed(pages_.at("index.html"), kHtml, request.ifNoneMatch);
            } else if constexpr (std::is_same_v<R, MapList>) {
                return Fixed(Shared(mapList_), kJson, request.ifNoneMatch);
            } else if constexpr (std::is_same_v<R, Capabilities>) {
                // Only the body of this response is used; Fixed supplies the type, tag and
                // cross-origin flag.
                HttpResponse response = CapabilitiesXml(BaseUrl(request.host));
                return Fixed(response.body, kXml, request.ifNoneMatch, true);
            } else if constexpr (std::is_same_v<R, PageAsset>) {
                const std::string name(PageFileName(route.file));
                return Fixed(pages_.at(name), TypeOfName(name), request.ifNoneMatch);
            } else if constexpr (std::is_same_v<R, LeafletAsset>) {
                const auto& bytes = leaflet_[std::size_t(route.file)];
                if (!bytes) return Status(404, "Leaflet is not installed (libjs-leaflet)");
                return Fixed(bytes, TypeOfName(LeafletFileName(route.file)), request.ifNoneMatch);
            } else if constexpr (std::is_same_v<R, CoordinateText>) {
                const std::string json = "{" + TextPair("lat", LatToText(false, route.lat)) + "," +
                                         TextPair("lon", LonToText(false, route.lon)) + "," +
                                         TextPair("latDecimal", LatToText(true, route.lat)) + "," +
                                         TextPair("lonDecimal", LonToText(true, route.lon)) + "}";
                return Fixed(Shared(json), kJson, request.ifNoneMatch);
            } else {
                const Map* map = findMap(route.map);
                if (map == nullptr) return Status(404, "no such map");
                if constexpr (std::is_same_v<R, MapPage>) {
                    return Fixed(pages_.at("map.html"), kHtml, request.ifNoneMatch);
                } else if constexpr (std::is_same_v<R, MapRedirect>) {
                    HttpResponse response = Status(301);
                    // Built from the stored map name, encoded again as one URL segment. Having no
                    // host, the address works under any name the client used.
                    response.location = "/maps/" + UrlSegment(map->name) + "/";
                    return response;
                } else if constexpr (std::is_same_v<R, MapInfo>) {
                    return Fixed(Shared(mapInfo_[indexOf(map)]), kJson, request.ifNoneMatch);
                } else if constexpr (std::is_same_v<R, tileserver::Thumbnail>) {
                    HttpResponse response = ThumbnailPng(*map, indexOf(map));
                    // The comparison comes after the picture was fetched or drawn, because its tag
                    // depends on the identity of the file just opened. Testing for 200 first keeps
                    // a star in the header from turning an error into a 304. The tag, date and
                    // caching flag stay on the 304.
                    if (response.status == 200 && EtagMatches(request.ifNoneMatch, response.etag))
                        response.status = 304, response.body.reset(), response.contentType = {};
                    return response;
                } else if constexpr (std::is_same_v<R, tileserver::TileJson>) {
                    return Fixed(TileJsonBody(*map, BaseUrl(request.host)).body, kJson, request.ifNoneMatch, true);
                } else {
                    HttpResponse response;
                    if constexpr (std::is_same_v<R, XyzTile>)
                        response = Tile(*map, indexOf(map), TileKind::Xyz, route.z, route.x, route.y);
                    else
                        response = Tile(*map, indexOf(map), TileKind::Native, route.level, route.col, route.row);
                    // Same rule as for thumbnails: only a successful tile can become a 304, and it
                    // then loses its body and type.
                    if (response.status == 200 && EtagMatches(request.ifNoneMatch, response.etag))
                        response.status = 304, response.body.reset(), response.contentType = {};
                    return response;
                }
            }
        },
        parsed.route);
}

namespace {

// Which of a map's levels a native tile names.
const LevelFile* LevelNumbered(const Map& map, int level, std::size_t& index) {
    // The first level with that number wins. index is written only on a match, so the caller must
    // not use it after a null result.
    for (std::size_t i = 0; i < map.levels.size(); ++i)
        if (map.levels[i]->Level() == level) {
            index = i;
            return map.levels[i].get();
        }
    return nullptr;
}

}  // namespace

// Serves both tile kinds. For Xyz, zoom is a Web Mercator zoom and the plan picks the level; for
// Native, zoom is a level number and x, y are a column and row of that level's grid.
HttpResponse TileService::Tile(const Map& map, std::uint32_t mapIndex, TileKind kind, int zoom, std::int32_t x,
                               std::int32_t y) {
    std::size_t levelIndex = 0;
    std::optional<XyzPlan> plan;
    if (kind == TileKind::Xyz) {
        // Tested before planning so that the client can tell too fine a zoom from a place outside
        // the map. Too coarse a zoom is caught later, when RenderXyzTile reports TooManyTiles.
        if (zoom > map.maxZoom) return Status(404, "beyond the map's finest zoom");
        plan = PlanXyzTile(map.placements, zoom, x, y);
        if (!plan) return Status(404, "outside the map");
        levelIndex = plan->level;
    } else if (LevelNumbered(map, zoom, levelIndex) == nullptr) {
        return Status(404, "no such level");
    }
    const LevelFile& level = *map.levels[levelIndex];
    if (kind == TileKind::Native) {
        const auto& h = level.Header();
        // Columns and rows count from 0, so a grid of 4 columns accepts x from 0 to 3. This uses
        // the header the level already holds, before Open is called.
        if (x >= h.TileCols || y >= h.TileRows) return Status(404, "outside the grid");
    }
    const LevelFile::Current current = level.Open();
    if (current.state != LevelFile::State::Ok) return Unservable(current);
    // The identity makes a replaced level file miss the old entries, and kind keeps an Xyz zoom
    // apart from a native level of the same number.
    TileKey key{mapIndex, kind, std::uint32_t(zoom), x, y, current.open->identity};
    std::shared_ptr<const CachedTile> tile = cache_.Find(key);
    if (!tile) {
        const mapformat::MapLevelFile& file = current.open->file;
        // Taken from the opened file, because the tile index below counts through this file's
        // grid.
        const std::int32_t cols = file.Header().TileCols;
        const auto fetch = [&file, cols](std::int32_t col, std::int32_t row, std::span<std::uint32_t> out) {
            // Tiles are numbered row by row: with 10 columns, row 3, column 4 is tile 34. The row
            // is widened to 64 bits before multiplying so that the product cannot overflow 32
            // bits.
            const mapformat::MapOutcome outcome =
                file.DecodeTile(std::int64_t(row) * cols + col, mapformat::TilePixels(out));
            return !mapformat::IsPictureless(outcome);
        };
        // One buffer of 65,536 pixels (256 KiB) per thread, reused between misses. It still holds
        // the previous tile, so each path that goes on to encode must overwrite all of it.
        thread_local std::vector<std::uint32_t> pixels(kTilePixels);
        if (kind == TileKind::Xyz) {
            const RenderOutcome outcome = RenderXyzTile(*plan, map.placements[levelIndex], fetch, pixels);
            if (outcome == RenderOutcome::OutsideMap) return Status(404, "outside the map");
            if (outcome == RenderOutcome::TooManyTiles) return Status(404, "too far below the map's coarsest level");
        } else if (fetch(x, y, pixels)) {
            // Forces alpha to 255 and leaves the colours, so a native tile with a picture is fully
            // opaque.
            for (std::uint32_t& p : pixels) p |= 0xFF000000u;
        } else {
            // A tile without a picture is sent as a transparent PNG with status 200, not as an
            // error. The fill also removes whatever an earlier tile left in the buffer.
            std::fill(pixels.begin(), pixels.end(), 0u);
        }
        auto made = std::make_shared<CachedTile>();
        const EncodedPng png = EncodePng(pixels, kTileSide, kTileSide);
        made->body.assign(png.bytes.begin(), png.bytes.end());
        // Derived from the key rather than the PNG bytes, so it changes with the file's identity
        // and not with the encoder's output.
        made->etag = TileEtag(key);
        // Nanoseconds to whole seconds, as HTTP dates carry no fraction: 1,500,000,000 becomes 1.
        made->lastModified = HttpDate(key.identity.modifiedNs / 1000000000);
        // Must come before the move below, which leaves made empty.
        cache_.Insert(key, made);
        tile = std::move(made);
    }
    HttpResponse response;
    response.contentType = kPng;
    // This pointer refers to the body but shares ownership of the whole CachedTile. The bytes stay
    // alive while the response is in use, even if the cache drops the entry, and nothing is
    // copied.
    response.body = std::shared_ptr<const std::string>(tile, &tile->body);
    response.etag = tile->etag;
    response.lastModified = tile->lastModified;
    response.cacheable = true;
    // Lets web pages from other origins read the tiles; ThumbnailPng leaves this flag alone.
    response.cors = true;
    return response;
}

// Needs a map with at least one level, as the search starts from the last one and size() - 1 would
// wrap on an empty list.
HttpResponse TileService::ThumbnailPng(const Map& map, std::uint32_t mapIndex) {
    // The map's level that the thumbnail rule picks, read through the file whose identity the
    // cache key and ETag carry, so that a level replaced meanwhile cannot lend its bytes.
    std::size_t chosen = map.levels.size() - 1;
    const auto choice = [&](std::size_t i) {
        const LevelFile& level = *map.levels[i];
        return thumbnail::LevelChoice{level.Path(), level.Header().TileCols, level.Header().TileRows};
    };
    // Keeps the best level so far and replaces it only when BetterLevel prefers the candidate,
    // using path and grid size, without opening a file.
    for (std::size_t i = 0; i < map.levels.size(); ++i)
        if (thumbnail::BetterLevel(choice(i), choice(chosen), kThumbnailSize)) chosen = i;
    const LevelFile& level = *map.levels[chosen];
    const LevelFile::Current current = level.Open();
    if (current.state != LevelFile::State::Ok) return Unservable(current);
    // The zoom field holds the index of the chosen level here, not its number, and the unused
    // coordinates are 0.
    TileKey key{mapIndex, TileKind::Thumbnail, std::uint32_t(chosen), 0, 0, current.open->identity};
    std::shared_ptr<const CachedTile> tile = cache_.Find(key);
    if (!tile) {
        std::string error;
        const thumbnail::Picture picture = thumbnail::ThumbnailOf(current.open->file, kThumbnailSize, error);
        // A width of 0 signals failure, with the reason in error. Nothing is cached, so the next
        // request tries again.
        if (picture.width == 0) {
            LogError(level.Path() + ": " + error);
            return Status(404, "no thumbnail");
        }
        auto made = std::make_shared<CachedTile>();
        const EncodedPng png = EncodePng(picture.argb, picture.width, picture.height);
        made->body.assign(png.bytes.begin(), png.bytes.end());
        made->etag = TileEtag(key);
        made->lastModified = HttpDate(key.identity.modifiedNs / 1000000000);
        cache_.Insert(key, made);
        tile = std::move(made);
    }
    HttpResponse response;
    response.contentType = kPng;
    // Shares ownership of the cached entry, as in Tile, so eviction cannot free a body in use.
    response.body = std::shared_ptr<const std::string>(tile, &tile->body);
    response.etag = tile->etag;
    response.lastModified = tile->lastModified;
    response.cacheable = true;
    return response;
}

// Fills in only the body; Handle passes it through Fixed. The {z}/{x}/{y} placeholders are
// appended after the name is encoded, because clients need the braces unescaped.
HttpResponse TileService::TileJsonBody(const Map& map, const std::string& base) const {
    // Bounds are written west, south, east, north. The suggested centre zoom is half the finest
    // one but no coarser than the map allows: zooms 3 to 14 give 7, zooms 10 to 14 give 10.
    const double top = Degrees(map.top), bottom = Degrees(map.bottom);
    const double left = Degrees(map.left), right = Degrees(map.right);
    const std::string json =
        "{\"tilejson\":\"3.0.0\",\"name\":" + JsonString(map.title.empty() ? map.name : map.title) +
        ",\"scheme\":\"xyz\",\"tiles\":[" + JsonString(base + "/maps/" + UrlSegment(map.name) + "/{z}/{x}/{y}.png") +
        "],\"minzoom\":" + std::to_string(map.minZoom) + ",\"maxzoom\":" + std::to_string(map.maxZoom) +
        ",\"bounds\":[" + Number(left) + "," + Number(bottom) + "," + Number(right) + "," + Number(top) +
        "],\"center\":[" + Number((left + right) / 2) + "," + Number((top + bottom) / 2) + "," +
        std::to_string(std::max(map.minZoom, map.maxZoom / 2)) + "]}";
    HttpResponse response;
    response.body = Shared(json);
    return response;
}

HttpResponse TileService::CapabilitiesXml(const std::string& base) const {
    // One GoogleMapsCompatible set per range of zooms among the maps, so that each layer lists
    // only the zooms it draws and clients open it at its finest level's size, and draw coarser
    // views from its coarsest zoom.
    constexpr double kWorld = 20037508.342789244;  // half the Web Mercator world, metres
    // Scale denominator at zoom 0; each further zoom halves it, so zoom 1 gets 279541132.0143589.
    constexpr double kScaleAtZoom0 = 559082264.0287178;
    // Keyed by coarsest and finest zoom, so maps with the same range share one matrix set.
    std::map<std::pair<int, int>, std::string> sets;
    for (const Map& map : maps_.maps)
        if (map.maxZoom >= 0) sets[{map.minZoom, map.maxZoom}] = "GoogleMapsCompatible";
    // With a single range the plain name is enough. Otherwise the range is added to keep
    // identifiers distinct: 3 to 14 becomes "GoogleMapsCompatible_3-14".
    if (sets.size() > 1)
        for (auto& [zooms, name] : sets)
            name = "GoogleMapsCompatible_" + std::to_string(zooms.first) + "-" + std::to_string(zooms.second);

    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Capabilities xmlns=\"http://www.opengis.net/wmts/1.0\" "
        "xmlns:ows=\"http://www.opengis.net/ows/1.1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "version=\"1.0.0\">\n"
        "<ows:ServiceIdentification><ows:Title>Tessellor</ows:Title>"
        "<ows:ServiceType>OGC WMTS</ows:ServiceType><ows:ServiceTypeVersion>1.0.0"
        "</ows:ServiceTypeVersion></ows:ServiceIdentification>\n<Contents>\n";
    for (const Map& map : maps_.maps) {
        // Must skip the same maps as the loop that filled sets. Otherwise the sets[...] lookup
        // below would insert an entry with an empty name.
        if (map.maxZoom < 0) continue;
        const double top = Degrees(map.top), bottom = Degrees(map.bottom);
        const double left = Degrees(map.left), right = Degrees(map.right);
        const std::string name = XmlEscape(map.name);
        // Corners are written longitude first. The metre box clamps y to the square world, so a
        // map reaching beyond about 85.05 degrees ends at its edge. The URL template puts matrix,
        // column and row where the tile route expects z, x and y.
        xml += "<Layer><ows:Title>" + XmlEscape(map.title.empty() ? map.name : map.title) +
               "</ows:Title><ows:Identifier>" + name +
               "</ows:Identifier>"
               "<ows:WGS84BoundingBox><ows:LowerCorner>" +
               Number(left) + " " + Number(bottom) + "</ows:LowerCorner><ows:UpperCorner>" + Number(right) + " " +
               Number(top) +
               "</ows:UpperCorner></ows:WGS84BoundingBox>"
               "<ows:BoundingBox crs=\"urn:ogc:def:crs:EPSG::3857\"><ows:LowerCorner>" +
               Number(MetresX(left)) + " " + Number(std::max(MetresY(bottom), -kWorld)) +
               "</ows:LowerCorner><ows:UpperCorner>" + Number(MetresX(right)) + " " +
               Number(std::min(MetresY(top), kWorld)) +
               "</ows:UpperCorner></ows:BoundingBox>"
               "<Style isDefault=\"true\"><ows:Identifier>default</ows:Identifier></Style>"
               "<Format>image/png</Format><TileMatrixSetLink><TileMatrixSet>" +
               sets[{map.minZoom, map.maxZoom}] +
               "</TileMatrixSet></TileMatrixSetLink>"
               "<ResourceURL format=\"image/png\" resourceType=\"tile\" template=\"" +
               XmlEscape(base) + "/maps/" + XmlEscape(UrlSegment(map.name)) +
               "/{TileMatrix}/{TileCol}/{TileRow}.png\"/></Layer>\n";
    }
    for (const auto& [zooms, name] : sets) {
        xml += "<TileMatrixSet><ows:Identifier>" + name +
               "</ows:Identifier><ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS>"
               "<WellKnownScaleSet>urn:ogc:def:wkss:OGC:1.0:GoogleMapsCompatible"
               "</WellKnownScaleSet>\n";
        for (int z = zooms.first; z <= zooms.second; ++z) {
            // A zoom has 2^z tiles per axis, so zoom 3 gives 8. The shift is done in 64 bits.
            const std::string count = std::to_string(std::int64_t(1) << z);
            // The matrix identifier is the bare zoom number, since clients put it into the URL in
            // place of {TileMatrix}. The top left corner is the same for all zooms.
            xml += "<TileMatrix><ows:Identifier>" + std::to_string(z) + "</ows:Identifier><ScaleDenominator>" +
                   Number(kScaleAtZoom0 / std::ldexp(1.0, z)) + "</ScaleDenominator><TopLeftCorner>" + Number(-kWorld) +
                   " " + Number(kWorld) +
                   "</TopLeftCorner><TileWidth>256</TileWidth><TileHeight>256</TileHeight>"
                   "<MatrixWidth>" +
                   count + "</MatrixWidth><MatrixHeight>" + count + "</MatrixHeight></TileMatrix>\n";
        }
        xml += "</TileMatrixSet>\n";
    }
    xml += "</Contents>\n</Capabilities>\n";
    HttpResponse response;
    response.body = Shared(std::move(xml));
    return response;
}

}  // namespace tileserver
