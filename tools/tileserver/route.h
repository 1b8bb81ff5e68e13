#pragma once
// The tile server's request targets as types. ParseRoute is the only place that reads a
// request's method and path: handlers get a typed route and look maps up by name, so no part
// of a URL ever reaches the file system.
//
//   /                                          the list of maps (page)
//   /maps.json                                 the list of maps (data for that page)
//   /maps/{name}/                              one map's viewer page
//   /maps/{name}/map.json                      its title, levels and bounds with their texts
//   /maps/{name}/thumbnail.png                 a small picture of the whole map
//   /maps/{name}/tilejson.json                 TileJSON 3.0.0
//   /maps/{name}/{z}/{x}/{y}.png               XYZ tile of the Web Mercator grid
//   /maps/{name}/native/{level}/{col}/{row}.png   a level's own tile
//   /wmts/1.0.0/WMTSCapabilities.xml           OGC WMTS capabilities of every map
//   /static/{file}, /leaflet/{file}            the pages' own files and Leaflet's
//   /text/{lat}/{lon}.json                     a position in the viewer's coordinate texts
//
// Segments are percent-decoded once; a decoded "/", NUL, control byte, or a segment of "." or
// "..", is refused, as is anything not listed.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tileserver {

constexpr int kMaxZoom = 30;  // 2^30 tiles across still fits a 32-bit column
constexpr std::size_t kMaxNameBytes = 255;

// The pages' own files, compiled into the program.
enum class PageFile : std::uint8_t { IndexScript, MapScript, Style };
// Leaflet's files, served from Debian's libjs-leaflet.
enum class LeafletFile : std::uint8_t {
    Script,
    Style,
    LayersImage,
    LayersImage2x,
    MarkerIcon,
    MarkerIcon2x,
    MarkerShadow
};

struct IndexPage {};
struct MapList {};
struct Capabilities {};
struct MapPage {
    std::string map;
};
struct MapRedirect {
    std::string map;
};  // /maps/{name} without its slash
struct MapInfo {
    std::string map;
};
struct Thumbnail {
    std::string map;
};
struct TileJson {
    std::string map;
};
struct XyzTile {
    std::string map;
    int z = 0;
    std::int32_t x = 0, y = 0;  // below 2^z
};
struct NativeTile {
    std::string map;
    int level = 0;  // 0..255
    std::int32_t col = 0, row = 0;
};
struct PageAsset {
    PageFile file;
};
struct LeafletAsset {
    LeafletFile file;
};
struct CoordinateText {
    double lat = 0, lon = 0;
};

using Route = std::variant<IndexPage, MapList, Capabilities, MapPage, MapRedirect, MapInfo, Thumbnail, TileJson,
                           XyzTile, NativeTile, PageAsset, LeafletAsset, CoordinateText>;

enum class Method : std::uint8_t { Get, Head };

// A route, or the status that refuses the request: 400 (malformed), 404 (no such resource),
// 405 (a method other than GET and HEAD).
struct ParsedRoute {
    int status = 200;
    Method method = Method::Get;
    Route route;
};

ParsedRoute ParseRoute(std::string_view method, std::string_view target);

// The file names the routes use, for the pages and the server's tables.
std::string_view PageFileName(PageFile file);
std::string_view LeafletFileName(LeafletFile file);

}  // namespace tileserver
