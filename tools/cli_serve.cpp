// tessellor-cli serve: an embedded, read-only tile server over map level files.
#include <QCommandLineParser>
#include <cstdio>
#include <thread>

#include "geo/coordinate_text.h"
#include "mapformat/map_level_file.h"
#include "tools/cli_common.h"
#include "tools/cli_registry.h"
#include "tools/tileserver/http_server.h"
#include "tools/tileserver/tile_service.h"
#include "tools/tileserver/web_text.h"

namespace {

using tileserver::ServerLimits;

const std::string kSynopsis =
    "serve PATH... [--bind ADDR] [--port N] [--threads N] [--cache-mb N] [--cors ORIGIN] "
    "[--max-age S] [--recursive] [--quiet] [--verbose]";
constexpr int kDefaultPort = 8080;
constexpr int kDefaultMaxAge = 300;
// Counted in megabytes: 2^20 of them are 2^40 bytes, so the shift to bytes in RunServe needs a
// 64-bit size_t.
constexpr long long kMaxCacheMegabytes = 1 << 20;
// A year of 365 days, 31536000 seconds, which fits the int it is later cast to.
constexpr long long kMaxMaxAge = 365LL * 24 * 3600;

QString Description() {
    // The figures come from ServerLimits, so the help follows the limits the server is built with.
    // Each arg() fills the lowest marker still left; the calls must keep the order %1 to %6.
    return QStringLiteral(
               "Serves map level files over HTTP, read-only, as they are: a page listing the maps\n"
               "at /, a viewer page per map (Leaflet from libjs-leaflet, served by the server\n"
               "itself), XYZ tiles of the Web Mercator grid at /maps/NAME/Z/X/Y.png, each level's\n"
               "own tiles at /maps/NAME/native/LEVEL/COL/ROW.png, TileJSON at\n"
               "/maps/NAME/tilejson.json and WMTS capabilities at\n"
               "/wmts/1.0.0/WMTSCapabilities.xml. A PATH is a level file (its sibling levels come\n"
               "along) or a folder of them; the levels of one base name form one map of that name\n"
               "(world04.dat: the map 'world'). A level file replaced on disk is read anew at the\n"
               "next request. SIGINT or SIGTERM stops it after the requests in flight.\n"
               "Limits: %1 connections, %2 threads, request targets of %3 bytes (414 beyond),\n"
               "request headers of %4 bytes (431 beyond), %5 s to send a request and %6 s to\n"
               "receive an answer; only loopback Host names are accepted on a loopback bind.")
        .arg(ServerLimits::kMaxConnections)
        .arg(ServerLimits::kMaxThreads)
        .arg(ServerLimits::kMaxTargetBytes)
        .arg(ServerLimits::kMaxHeaderBytes)
        .arg(ServerLimits::kReadTimeout.count())
        .arg(ServerLimits::kWriteTimeout.count());
}

// Text that is no number and a number out of range both give an empty result; the caller's message
// names the range and so covers both. Callers ask isSet first, so an absent option keeps its
// default and does not end up here.
std::optional<long long> WholeOption(const QCommandLineParser& parser, const QString& name, long long low,
                                     long long high) {
    const auto value = ParseInteger(OptionValue(parser, name).trimmed());
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

std::string BoundsLine(const tileserver::Map& map) {
    // Map bounds are whole millionths of a degree: 52500000 stands for 52.5. The coordinate texts
    // come as Windows-1252 and are turned into UTF-8 as one joined line, in the order top, bottom,
    // left, right.
    const auto degrees = [](std::int32_t micro) { return mapformat::MicroDegreesToDegrees(micro); };
    return tileserver::Utf8FromWindows1252(
        LatToText(false, degrees(map.top)) + ", " + LatToText(false, degrees(map.bottom)) + ", " +
        LonToText(false, degrees(map.left)) + ", " + LonToText(false, degrees(map.right)));
}

// Goes from options to maps, then to the listening socket, then to the service, and only then into
// Run. Whatever fails before Run ends the command with a status; after that it lasts until the
// server is stopped.
int RunServe(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(Description());
    // hardware_concurrency may return 0 when the number of cores is unknown; the server then gets
    // one thread.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    parser.addOptions({
        {"bind",
         "the address to listen on (default 127.0.0.1; another than a loopback address "
         "opens the maps to the network)",
         "ADDR"},
        {"port", QStringLiteral("the port, 0 for any free one (default %1)").arg(kDefaultPort), "N"},
        {"threads",
         QStringLiteral("threads that answer requests, 1 to %1 (default: one per core)").arg(ServerLimits::kMaxThreads),
         "N"},
        {"cache-mb",
         QStringLiteral("megabytes of finished tiles kept, 0 for none (default %1)")
             .arg(tileserver::kDefaultCacheMegabytes),
         "N"},
        {"cors",
         "let web pages of ORIGIN (or '*': any) read tiles, TileJSON and capabilities "
         "(default: none)",
         "ORIGIN"},
        {"max-age", QStringLiteral("seconds clients may keep an answer (default %1)").arg(kDefaultMaxAge), "S"},
        {"recursive", "read the folders' subfolders too"},
        {"quiet", "print nothing but errors"},
        {"verbose", "print a line per request"},
    });
    parser.addPositionalArgument("PATH", "a map level file or a folder of them");
    if (!ParseCommandLine(parser, args, kSynopsis)) return kExitUsage;
    const QStringList paths = Positionals(parser);
    if (paths.isEmpty()) return UsageError(QStringLiteral("expected at least one PATH"), kSynopsis);

    // Defaults go in first, and each option below replaces its own only after its value was
    // accepted.
    tileserver::ServerOptions server;
    server.port = kDefaultPort;
    server.threads = cores;
    server.maxAgeSeconds = kDefaultMaxAge;
    server.stopOnSignals = true;
    std::size_t cacheMegabytes = tileserver::kDefaultCacheMegabytes;
    if (parser.isSet("bind")) server.bind = OptionValue(parser, "bind").toStdString();
    if (parser.isSet("port")) {
        // The upper limit makes the cast to 16 bits exact. With 0 the system picks a port, which
        // is known only once the socket is bound.
        const auto port = WholeOption(parser, "port", 0, 65535);
        if (!port) return UsageError(QStringLiteral("--port needs a whole number from 0 to 65535"), kSynopsis);
        server.port = std::uint16_t(*port);
    }
    if (parser.isSet("threads")) {
        const auto threads = WholeOption(parser, "threads", 1, ServerLimits::kMaxThreads);
        if (!threads)
            return UsageError(
                QStringLiteral("--threads needs a whole number from 1 to %1").arg(ServerLimits::kMaxThreads),
                kSynopsis);
        server.threads = int(*threads);
    }
    if (parser.isSet("cache-mb")) {
        const auto megabytes = WholeOption(parser, "cache-mb", 0, kMaxCacheMegabytes);
        if (!megabytes)
            return UsageError(QStringLiteral("--cache-mb needs a whole number from 0 to %1").arg(kMaxCacheMegabytes),
                              kSynopsis);
        cacheMegabytes = std::size_t(*megabytes);
    }
    if (parser.isSet("max-age")) {
        const auto age = WholeOption(parser, "max-age", 0, kMaxMaxAge);
        if (!age)
            return UsageError(QStringLiteral("--max-age needs a whole number of seconds from 0 to %1").arg(kMaxMaxAge),
                              kSynopsis);
        server.maxAgeSeconds = int(*age);
    }
    if (parser.isSet("cors")) {
        server.corsOrigin = OptionValue(parser, "cors").toStdString();
        // A line break is refused because the origin is sent as the value of a response header,
        // and the break would end that header early.
        if (server.corsOrigin.empty() || server.corsOrigin.find_first_of("\r\n") != std::string::npos)
            return UsageError(QStringLiteral("--cors needs an origin such as http://host:port, or '*'"), kSynopsis);
    }
    const bool quiet = parser.isSet("quiet");
    // Has to come before the first output to stdout, since setvbuf may not be called once the
    // stream has been used.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it happens, also into a pipe
    // Independent of --quiet: with both options the request lines are still printed.
    if (parser.isSet("verbose")) server.requestLog = [](const std::string& line) { std::printf("%s\n", line.c_str()); };

    std::vector<std::string> files;
    for (const QString& path : paths) files.push_back(LocalPath(path));
    std::string error;
    std::vector<std::string> notes;
    // Runs before the port is opened, so a wrong path never leaves a server listening. An empty
    // result comes with the reason in error; notes do not stop the start and are only dropped by
    // --quiet.
    auto maps = tileserver::FindMaps(files, parser.isSet("recursive"), error, notes);
    if (!maps) {
        PrintError(error);
        return kExitFailure;
    }
    if (!quiet)
        for (const std::string& note : notes) PrintError(note);

    // The handler needs the service and the service the bound port for its URLs: bind first.
    std::unique_ptr<tileserver::TileService> service;
    // The handler captures the pointer by reference and so finds the service that is made further
    // down; no request may be handled before that, which is why Run comes last. service is
    // declared before http, so it is destroyed after it and outlives the server that calls it.
    auto http = tileserver::HttpServer::Listen(
        server, [&service](const tileserver::HttpRequest& request) { return service->Handle(request); }, error);
    if (!http) {
        PrintError(error);
        return kExitFailure;
    }
    const std::string host = server.bind.find(':') != std::string::npos ? "[" + server.bind + "]" : server.bind;
    tileserver::ServiceOptions options;
    // Megabytes to bytes: 64 << 20 is 67108864, and 0 stays 0.
    options.cacheBytes = cacheMegabytes << 20;
    // Asks the server for its port instead of using server.port, which is still 0 when any free
    // port was wanted.
    options.baseUrl = "http://" + host + ":" + std::to_string(http->Port());
    options.errorLog = [](const std::string& line) { PrintError(line); };
    // The maps move into the service here; later code has to reach them through service->Maps().
    service = std::make_unique<tileserver::TileService>(std::move(*maps), options);
    // Missing Leaflet files are reported but do not keep the server from starting.
    for (const std::string& missing : service->MissingLeafletFiles())
        PrintError("cannot read " + missing + ": the map pages need Debian's libjs-leaflet");

    // The warning is left out only if the server checks Host names and the address also begins
    // with "127." or is "::1". It is printed even with --quiet.
    if (!http->ChecksHost() || !(server.bind.starts_with("127.") || server.bind == "::1"))
        PrintError("warning: listening on " + server.bind +
                   ": the maps are open to every machine that reaches this address");
    if (!quiet) {
        for (const tileserver::Map& map : service->Maps().maps) {
            // Takes the first and last entry as the range, which needs at least one level per map
            // and the levels in order. Equal ends print as "level 4", others as "levels 1-7".
            const int first = map.levels.front()->Level(), last = map.levels.back()->Level();
            const std::string levels = first == last ? "level " + std::to_string(first)
                                                     : "levels " + std::to_string(first) + "-" + std::to_string(last);
            std::printf("map %s: %s, %s\n", map.name.c_str(), levels.c_str(), BoundsLine(map).c_str());
        }
        std::printf("serving at %s/\n", options.baseUrl.c_str());
        std::fflush(stdout);
    }
    // Blocks until the server stops, by a signal since stopOnSignals is set; the command then ends
    // with status 0.
    http->Run();
    return kExitOk;
}

const CliCommandRegistrar kServe({"serve", kSynopsis, RunServe});

}  // namespace
