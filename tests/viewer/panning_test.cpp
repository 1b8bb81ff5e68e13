// Dragging the map, the coordinate readout under the pointer and the two check boxes.
#include <QCheckBox>
#include <QTest>

#include "mapserver/map_server.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/label.h"

namespace viewer_test {
namespace {

// The expected origins follow FDragOrigin + FDragStart - pointer, each axis held at 0 from below.
// With the press at (100, 100) and the origin at (50, 60), pointer (80, 90) gives (70, 70), while
// (400, 300) gives (-250, -140) and so ends at (0, 0).
TEST_F(FormTest, DragFollowsThePointerAndClampsWithoutDrift) {
    TMapCanvas* canvas = form->FaCa;
    canvas->SetOrigin({50, 60});
    SendMouse(canvas, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(canvas->MouseMoveState());
    EXPECT_EQ(form->FDragStart, (TPoint{100, 100}));
    EXPECT_EQ(form->FDragOrigin, (TPoint{50, 60}));

    struct Case {
        const char* why;
        QPoint pointer;
        TPoint origin;
    };
    // The rows are moves of one drag, so their order matters: the first pointer comes again after
    // clamped moves and must give (70, 70) again. That holds only if a move is worked out from the
    // stored press, not from the previous, clamped origin.
    const Case cases[] = {
        {"the map follows the pointer", {80, 90}, {70, 70}},
        {"past the left and top edges the origin stops at 0", {400, 300}, {0, 0}},
        {"outside the canvas, negative pointer", {-30, -40}, {180, 200}},
        {"back at a clamped place", {200, 500}, {0, 0}},
        {"back again: no drift from the clamping", {80, 90}, {70, 70}},
        {"right and down has no limit", {-5000, -7000}, {5150, 7160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new counter per row starts at zero, and Qt drops its event filter when it goes out of
        // scope, so the paints of one row do not add to the next.
        PaintCounter paints(canvas);
        SendMouse(canvas, QEvent::MouseMove, c.pointer, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(canvas->GetOrigin(), c.origin);
        EXPECT_EQ(paints.count, 2) << "two full repaints per move";
    }
    // The readout stays as it was during the drag.
    EXPECT_EQ(form->CurLAT->text(), "---");
    EXPECT_EQ(form->MapNameLbl->text(), "no Map");

    // Counts from here on, after the last move, so the one paint expected below belongs to the
    // release alone.
    PaintCounter paints(canvas);
    SendMouse(canvas, QEvent::MouseButtonRelease, {0, 0}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(canvas->MouseMoveState());
    EXPECT_EQ(paints.count, 1);
    EXPECT_EQ(form->CurLAT->text(), "---") << "the release does not update the readout";
}

// Uses a fresh form at origin (0, 0), so a stored press point would show up as something other
// than zeros in FDragStart.
TEST_F(FormTest, OnlyTheLeftButtonStartsADragButAnyReleaseEndsIt) {
    TMapCanvas* canvas = form->FaCa;
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        SCOPED_TRACE(int(button));
        SendMouse(canvas, QEvent::MouseButtonPress, {10, 20}, button, button);
        EXPECT_FALSE(canvas->MouseMoveState());
        EXPECT_EQ(form->FDragStart, (TPoint{0, 0})) << "nothing stored";
        SendMouse(canvas, QEvent::MouseButtonRelease, {10, 20}, button, Qt::NoButton);
    }
    // A right release ends a left drag while the left button is still held.
    SendMouse(canvas, QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
    // As in a real event, the button argument names the one that changed and the buttons argument
    // names all that are down afterwards.
    SendMouse(canvas, QEvent::MouseButtonPress, {10, 20}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    SendMouse(canvas, QEvent::MouseButtonRelease, {10, 20}, Qt::RightButton, Qt::LeftButton);
    EXPECT_FALSE(canvas->MouseMoveState());
    // The left button is still reported as held, so the drag state decides here, not the button
    // mask. A drag still running from (10, 20) would move the origin to (10, 20) instead of
    // leaving it at (0, 0).
    SendMouse(canvas, QEvent::MouseMove, {0, 0}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(canvas->GetOrigin(), (TPoint{0, 0})) << "the move shows the readout instead of panning";
    EXPECT_EQ(form->MapNameLbl->text(), "X: 0  Y: 0");
}

// The map pixel is origin plus pointer. Longitude is linear: pixel 1024 of 2048 between 10E and
// 30E is 20E. Latitude is linear in the Mercator ordinate, so the middle row gives 51.06523 and
// not 50. In degrees that is 51, 3 minutes and 54.8 seconds, and the expected text cuts the
// seconds to 54.
TEST_F(FormTest, ReadoutInBothFormsAndWithNoMap) {
    const auto dir = FreshDir("readout");
    // Corners 60N 10E and 40N 30E, 2048 x 2560 pixels.
    const std::string path = WriteMap(dir, "ex05.dat", {60, 40, 10, 30, 8, 10, 5});
    struct Case {
        const char* why;
        bool mapOpen;
        bool decimal;
        TPoint origin;
        QPoint pointer;
        const char* lat;
        const char* lon;
        const char* status;
    };
    const Case cases[] = {
        {"no map: zeros",
         false,
         false,
         {0, 0},
         {5, 5},
         "LAT: N 0\u00B0 00' 00\"",
         "LON: E 0\u00B0 00' 00\"",
         "X: 0  Y: 0"},
        {"no map, decimal", false, true, {0, 0}, {5, 5}, "LAT: 0.00000", "LON: 0.00000", "X: 0  Y: 0"},
        {"centre of the map: the status shows the pointer's pixel",
         true,
         false,
         {1000, 1200},
         {24, 80},
         "LAT: N 51\u00B0 03' 54\"",
         "LON: E 20\u00B0 00' 00\"",
         "X: 1024  Y: 1280"},
        {"centre of the map, decimal",
         true,
         true,
         {1000, 1200},
         {24, 80},
         "LAT: 51.06523",
         "LON: 20.00000",
         "X: 1024  Y: 1280"},
        {"bottom-right corner",
         true,
         true,
         {2000, 2500},
         {48, 60},
         "LAT: 40.00000",
         "LON: 30.00000",
         "X: 2048  Y: 2560"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each row sets the map state itself, so a row does not depend on whether the one before
        // left a file open.
        if (c.mapOpen)
            form->OpenChosenFile(path);
        else
            MapServer::CloseMapFile();
        form->DeziCheckBox->setChecked(c.decimal);
        // Set after the file is opened, so that the move reads the row's own origin: (1000, 1200)
        // plus pointer (24, 80) is pixel (1024, 1280).
        form->FaCa->SetOrigin(c.origin);
        SendMouse(form->FaCa, QEvent::MouseMove, c.pointer, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(form->CurLAT->text(), QString::fromUtf8(c.lat));
        EXPECT_EQ(form->CurLON->text(), QString::fromUtf8(c.lon));
        EXPECT_EQ(form->MapNameLbl->text(), c.status);
    }
    // Pixels left of the map give negative values with a minus sign.
    form->OpenChosenFile(path);
    // The last row left the decimal box checked, hence the decimal text below. With the origin at
    // 0 the handler's coordinates are map pixels: 10 - 256 * 20 / 2048 = 7.5 degrees.
    form->FaCa->SetOrigin({0, 0});
    form->FaCaMouseMove(form->FaCa, 0, -256, 0);
    EXPECT_EQ(form->CurLON->text(), "LON: 7.50000");
    EXPECT_EQ(form->MapNameLbl->text(), "X: -256  Y: 0");
}

// The top edge lies at 90 degrees, where the Mercator ordinate is infinite, so no latitude can be
// worked out for any row. The failure has to arrive as one report through the fixture's sink, with
// the latitude label still at its placeholder.
TEST_F(FormTest, ReadoutOnAMapWithoutMercatorOrdinateReportsTheError) {
    const auto dir = FreshDir("pole-readout");
    form->OpenChosenFile(WriteMap(dir, "pole03.dat", {90, 40, 10, 30, 1, 1, 3}));
    SendMouse(form->FaCa, QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::NoButton);
    // Asserted rather than expected, because the next line reads the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Floating point division by zero");
    EXPECT_EQ(form->CurLAT->text(), "---");
    EXPECT_EQ(form->MapNameLbl->text(), "");
}

TEST_F(FormTest, EachCheckBoxAppliesBothSettingsAndRepaints) {
    struct Case {
        const char* why;
        QCheckBox* box;
        bool overlay;
        bool decimal;
    };
    // Each click toggles one box and the rows build on each other, so their order matters. Both
    // settings are checked after each click, which shows that changing one box keeps the value of
    // the other.
    const Case cases[] = {
        {"overlay on", form->OvldCheckBox, true, false},
        {"decimal on, overlay stays", form->DeziCheckBox, true, true},
        {"overlay off, decimal stays", form->OvldCheckBox, false, true},
        {"decimal off", form->DeziCheckBox, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PaintCounter paints(form->FaCa);
        QTest::mouseClick(c.box, Qt::LeftButton);
        EXPECT_EQ(form->FaCa->Overlayed(), c.overlay);
        EXPECT_EQ(MapServer::DecimalCaptions, c.decimal);
        EXPECT_EQ(paints.count, 1);
    }
}

}  // namespace
}  // namespace viewer_test
