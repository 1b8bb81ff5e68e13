/*
 * Gives the window tests a known starting state and the means to drive the form. SetUp resets the
 * shared map reader and hooks, redirects error reports into the test and shows a new form;
 * TearDown undoes this. WriteMap builds small level files in folders from FreshDir, and
 * PickInDialog feeds such a path to the form through the dialog's Chooser. SendMouse and
 * PaintCounter supply input and observe the repaints that follow.
 */
#include "tests/viewer/viewer_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_server.h"
#include "platform/seams.h"
#include "tests/support/map_fixture.h"
#include "viewer/error_report.h"
#include "viewer/open_dialog.h"

namespace viewer_test {

namespace {

// Rounds instead of truncating, so a product that lands just under a whole number is not one unit
// short: 40 becomes 40000000.
std::int32_t MicroDegrees(double degrees) {
    return std::int32_t(std::llround(degrees * 1e6));
}

}  // namespace

// Emptying comes first, so a second call with the same name also wipes what the first caller put
// there.
std::filesystem::path FreshDir(const std::string& name) {
    const auto dir = fixture::TempDir() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string WriteMap(const std::filesystem::path& dir, const std::string& name, const MapShape& shape) {
    fixture::MapFile map;
    map.cols = shape.cols;
    map.rows = shape.rows;
    map.top = MicroDegrees(shape.top);
    map.bottom = MicroDegrees(shape.bottom);
    map.left = MicroDegrees(shape.left);
    map.right = MicroDegrees(shape.right);
    map.level = std::uint8_t(shape.level);
    fixture::TileRecord tile;
    tile.palette = {0x07E0};
    tile.codes = fixture::UniformTileCodes(0);
    const fixture::Bytes record = fixture::MakeRecord(tile);
    // One record per grid cell, all the same: the default 8 by 10 grid gives 80.
    map.records.assign(std::size_t(shape.cols * shape.rows), record);
    const fixture::Bytes bytes = fixture::MakeMapFile(map);

    std::filesystem::create_directories(dir);
    // The path is handed on relative to the temporary folder, so dir has to lie below it: folder
    // "readout" and name "ex05.dat" give "readout/ex05.dat".
    const auto relative = std::filesystem::relative(dir, fixture::TempDir());
    return fixture::WriteTempFile(bytes, (relative / name).string()).string();
}

PaintCounter::PaintCounter(QWidget* widget) {
    widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        ++count;
        colsAtPaint.push_back(MapServer::TileCols);
    }
    // False lets the event go on to the widget, which still paints. The filter runs first, so the
    // values above are those before painting.
    return false;
}

// Delivery is synchronous: the widget's handler has run when this returns. The position is
// relative to the widget and may lie outside it, as in a drag past its edge.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void FormTest::SetUp() {
    // Every test starts from a freshly started program: idle binding, no map, no beeps.
    MapServer::CloseMapFile();
    MapServer::Initialize();
    MapCanvas::InstallIdleBinding();
    platform::seams::ResetBeeps();
    // Installed before the form is built, so reports from its constructor are caught too. The sink
    // captures this test, so TearDown has to remove it.
    viewer::SetErrorReportSink([this](const QString& text) { reports.push_back(text); });

    form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->LevelOpenDialog->Chooser = [](const TOpenDialog&) -> std::optional<std::string> {
        ADD_FAILURE() << "the open dialog was shown unexpectedly";
        return std::nullopt;
    };
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void FormTest::TearDown() {
    // Cleared before the form is destroyed, so the global does not point to a dead window.
    Form1 = nullptr;
    form.reset();
    viewer::SetErrorReportSink(nullptr);
    MapServer::CloseMapFile();
}

void FormTest::PickInDialog(const std::string& fileName) {
    // The name is captured by copy because the Chooser stays installed after this call and gives
    // the same answer to later dialogs of the test.
    form->LevelOpenDialog->Chooser = [fileName](const TOpenDialog&) -> std::optional<std::string> {
        if (fileName.empty()) return std::nullopt;
        return fileName;
    };
    QTest::mouseClick(form->MapLadeButton, Qt::LeftButton);
}

}  // namespace viewer_test
