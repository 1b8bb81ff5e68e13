// The tile server's URL router on any bytes: the first byte picks the method (GET, HEAD or the
// rest of the input's own word), the rest is the request target. Besides the sanitizers, it
// checks that every route it accepts is within its bounds: names hold no slash, control byte
// or leading dot, tile numbers lie within their zoom, coordinates are finite.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tools/tileserver/route.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

void CheckName(const std::string& name) {
    Require(!name.empty() && name.size() <= tileserver::kMaxNameBytes && name.front() != '.');
    for (const char c : name) Require(c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view method = data[0] % 3 == 0 ? "GET" : data[0] % 3 == 1 ? "HEAD" : text.substr(0, text.find(' '));
    const std::string_view target = data[0] % 3 == 2 ? text.substr(std::min(text.size(), method.size() + 1)) : text;
    const tileserver::ParsedRoute parsed = tileserver::ParseRoute(method, target);
    Require(parsed.status == 200 || parsed.status == 400 || parsed.status == 404 || parsed.status == 405);
    if (parsed.status != 200) return 0;
    Require(method == "GET" || method == "HEAD");
    std::visit(
        [](const auto& route) {
            using R = std::decay_t<decltype(route)>;
            if constexpr (requires { route.map; }) CheckName(route.map);
            if constexpr (std::is_same_v<R, tileserver::XyzTile>) {
                Require(route.z >= 0 && route.z <= tileserver::kMaxZoom);
                Require(route.x >= 0 && route.y >= 0);
                Require(std::int64_t(route.x) < (std::int64_t(1) << route.z));
                Require(std::int64_t(route.y) < (std::int64_t(1) << route.z));
            }
            if constexpr (std::is_same_v<R, tileserver::NativeTile>)
                Require(route.level >= 0 && route.level <= 255 && route.col >= 0 && route.row >= 0);
            if constexpr (std::is_same_v<R, tileserver::CoordinateText>)
                Require(std::isfinite(route.lat) && std::fabs(route.lat) <= 90 && std::isfinite(route.lon) &&
                        std::fabs(route.lon) <= 180);
        },
        parsed.route);
    return 0;
}
