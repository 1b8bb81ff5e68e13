// Fuzz target: the canvas's paint and validate's checks over one mutated map. The input is
// a view (fuzz/paint_view.h) followed by the map level file; the view is painted with the map
// bound into the hook slots as the window binds it, with the overlay on or off, and the same
// bytes then go through validate.
#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/memory_file.h"
#include "fuzz/paint_view.h"
#include "mapcanvas/map_paint.h"
#include "mapcanvas/tile_hooks.h"
#include "mapcheck/map_check.h"
#include "mapserver/map_binding.h"
#include "mapserver/map_file.h"
#include "platform/device_context.h"
#include "platform/gdi_objects.h"

namespace {

// Views up to 3 x 2 tiles and a bit: each tile is a decode under the sanitizers.
constexpr int kMaxWidth = 700, kMaxHeight = 500;

struct View {
    TPoint origin;
    std::int32_t width = 0, height = 0;
    bool overlay = false, decimal = false, moving = false, idle = false;
};

View ReadView(const std::uint8_t* p) {
    const auto int32 = [](const std::uint8_t* q) {
        return std::int32_t(std::uint32_t(q[0]) | (std::uint32_t(q[1]) << 8) | (std::uint32_t(q[2]) << 16) |
                            (std::uint32_t(q[3]) << 24));
    };
    View view;
    // The canvas keeps its origin at 0 or more.
    view.origin = {std::max(int32(p), 0), std::max(int32(p + 4), 0)};
    view.width = (p[8] | (p[9] << 8)) % (kMaxWidth + 1);
    view.height = (p[10] | (p[11] << 8)) % (kMaxHeight + 1);
    view.overlay = p[12] & 1;
    view.decimal = p[12] & 2;
    view.moving = p[12] & 4;
    view.idle = p[12] & 8;
    return view;
}

void Paint(const View& view) {
    const HDC screen = CreateCompatibleDC(0);
    const HBITMAP surface = CreateCompatibleBitmap(screen, std::max(view.width, 1), std::max(view.height, 1));
    const HGDIOBJ previous = SelectObject(screen, surface);
    MapCanvas::PaintMapView(screen, view.origin, view.width, view.height, view.overlay, view.moving);
    SelectObject(screen, previous);
    DeleteDC(screen);
    DeleteObject(surface);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Overlay captions are drawn with Qt's text rendering, which needs an application.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(*argc, *argv);
    MapCanvas::Initialize();
    MapServer::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kViewBytes) return 0;
    const View view = ReadView(data);
    const MemoryFile file(data + kViewBytes, size - kViewBytes);
    const std::size_t liveBitmaps = platform::LiveBitmapCount(), liveDcs = platform::LiveDCCount();

    if (!view.idle && MapServer::OpenMapFile(file.Path())) {
        MapServer::InstallMapBinding();
        MapServer::DecimalCaptions = view.decimal;
    }
    Paint(view);
    MapCanvas::CloseMapProc();
    MapCanvas::InstallIdleBinding();
    if (platform::LiveBitmapCount() != liveBitmaps || platform::LiveDCCount() != liveDcs) std::abort();

    mapformat::MapLevelFile map;
    if (map.Open(file.Path()) == mapformat::MapOutcome::Ok) {
        std::int64_t reported = 0;
        const std::int64_t found = mapcheck::CheckMap(map, [&](const mapcheck::Finding& finding) {
            if (finding.text.empty() || finding.tile >= std::int64_t(map.Offsets().size())) std::abort();
            ++reported;
        });
        if (found != reported) std::abort();
    }
    return 0;
}
